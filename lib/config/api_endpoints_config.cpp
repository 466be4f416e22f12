/*
 * Describes the JSON form of the endpoint settings, in which seven texts are stored and the two
 * speech values are left out on writing.
 */
#include "config/api_endpoints_config.h"

namespace lumora::config {

using core::json::field;

const core::json::Record<ApiEndpointsConfig>& json_record(core::json::Tag<ApiEndpointsConfig>) {
    using E = ApiEndpointsConfig;
    // The speech fields need `or_default` as well as `never_written`: what was written lacks them,
    // so reading it back yields an empty key and the region "eastus".
    static const core::json::Record<E> record(
        "ApiEndpointsConfig",
        field("azure_base_url", &E::azure_base_url),
        field("azure_model", &E::azure_model),
        field("azure_embedding_model", &E::azure_embedding_model),
        field("huggingface_base_url", &E::huggingface_base_url),
        field("fastembed_repo_id", &E::fastembed_repo_id),
        field("fastembed_revision", &E::fastembed_revision),
        field("mobilenet_model_url", &E::mobilenet_model_url),
        // The speech credentials come from the remote configuration and live in memory only.
        field("azure_speech_key", &E::azure_speech_key).or_default().never_written(),
        field("azure_speech_region", &E::azure_speech_region).or_default().never_written());
    return record;
}

}  // namespace lumora::config
