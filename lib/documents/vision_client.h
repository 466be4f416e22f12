// The vision model the picture and OCR tools talk to: a Chat Completions connection and the model it addresses,
// and the one request they both make (a system instruction, a user text and one image as a data URL).
//
// Thread-safety: immutable values; `ask_vision` may run on any number of threads at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "llm/chat_completions_api.h"

namespace lumora::documents {

struct VisionClient {
    std::shared_ptr<const llm::ChatCompletionsApi> api;
    std::string model;
};

// The client of the active chat model, or why there is none.
using VisionSource = std::function<core::Result<VisionClient>()>;

// The folder of the local vision model's files (the models folder), or why there is none.
using LocalVisionFolder = std::function<core::Result<std::filesystem::path>()>;

// One non-streamed request: system `instruction`, user `prompt` and the image `data_url` (detail "high"),
// temperature 0.1, max_completion_tokens 4000. The first choice's text (text parts joined by spaces; empty when
// the answer has no choice or content), or the request's error.
core::Result<std::string> ask_vision(const VisionClient& client, std::string_view instruction,
                                     std::string_view prompt, std::string data_url,
                                     const core::CancellationToken& token);

// "data:{media};base64,{…}" of `bytes`.
std::string data_url(std::string_view media_type, std::string_view bytes);

}  // namespace lumora::documents
