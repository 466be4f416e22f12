// Which engine describes pictures and which cloud client serves the document tools' picture requests.
//
// `VisionMode` names the four ways of describing an image. `mobilenet_model_ready` tells whether the
// image-classification model file in the models folder is there and plausibly complete (at least 9 MiB);
// `select_vision_mode` turns that into MobileNet or Basic for the synchronisation sources, which keep the answer
// for their lifetime. `get_vision_client` picks the Chat Completions connection and model name of the active
// model from a copy of the configuration: the back end's relay when model requests are routed through it,
// otherwise the entry's own Azure OpenAI resource, otherwise none (with the reason).
//
// Thread-safety: pure functions over their inputs (they read the disk, never cache); any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "auth/backend_token_provider.h"
#include "config/app_config.h"
#include "core/error.h"
#include "llm/chat_completions_api.h"
#include "llm/client_factory.h"
#include "log/folders.h"

namespace lumora::vision {

enum class VisionMode : std::uint8_t { Basic = 0, MobileNet = 1, GPT4oVision = 2, Phi3Vision = 3 };

// "Basic", "MobileNet", "GPT4oVision", "Phi3Vision": the `method` value of a description's comment.
std::string_view vision_mode_name(VisionMode mode);

// True when `mobilenet_v3_small.onnx` in the models folder holds at least 9,437,184 bytes. A smaller file logs
// an ERROR line ("… exists but is too small: 5.00MB (expected ~10MB). May be corrupted.") and counts as absent.
bool mobilenet_model_ready(const Folders& folders);

// MobileNet when the model is ready, else Basic; logs which.
VisionMode select_vision_mode(const Folders& folders);

// The connection and model name the document tools send picture requests to. For the entry's own Azure OpenAI
// resource the model is its deployment path ("openai/deployments/{deployment}"), which the connection puts in the
// request's address; through the back end's relay it is the deployment name (Azure entries) or the model id.
struct CloudVision {
    std::shared_ptr<const llm::ChatCompletionsApi> api;
    std::string model;
};

// From a copy of the configuration. `tokens` is the signed-in user's token source (absent when nobody can sign
// in). Errors (message): "No active model configured. Please log in first.", "Backend routing enabled but no
// token manager available. Please log in.", "No vision client available. Backend routing not enabled and no
// Azure credentials." Builds the client only; nothing is sent.
core::Result<CloudVision> get_vision_client(const config::AppConfig& config,
                                            std::shared_ptr<auth::BackendTokenProvider> tokens,
                                            const llm::ClientFactoryOptions& options = {});

}  // namespace lumora::vision
