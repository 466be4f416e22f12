// ApiEndpointsConfig: the service endpoint settings of the advanced settings. Seven stored texts, and the cloud
// speech key and region, which the remote configuration fills in memory and which are never written (neither to
// config.json nor to the front end).
// Thread-safety: none of its own; lives inside the shared configuration and its lock.
#pragma once

#include <string>

#include "config/build_settings.h"
#include "core/json/record.h"

namespace lumora::config {

struct ApiEndpointsConfig {
    std::string azure_base_url{build::azure_openai_deployments_url};
    std::string azure_model = "gpt-4o";
    std::string azure_embedding_model = "text-embedding-ada-002";
    std::string huggingface_base_url{build::model_hub_base_url};
    std::string fastembed_repo_id = "intfloat/multilingual-e5-small";
    std::string fastembed_revision = "main";
    std::string mobilenet_model_url = std::string(build::model_hub_base_url) +
                                      "/onnx-community/mobilenetv3_small_100.lamb_in1k/resolve/main/onnx/model.onnx";
    // In memory only: never written.
    std::string azure_speech_key;
    std::string azure_speech_region = "eastus";

    bool operator==(const ApiEndpointsConfig&) const = default;
};

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Record<ApiEndpointsConfig>& json_record(core::json::Tag<ApiEndpointsConfig>);

}  // namespace lumora::config
