// The cloud caption of a picture: the file's bytes as they are stored, sent as a base64 data URL (detail "high")
// with a fixed Spanish system prompt to a multimodal chat model, one non-streamed request (temperature 0.3, at
// most 1500 completion tokens), and the model's text back. Bounded in time by the connection's request time-out.
//
// Thread-safety: no state; any number of calls at once over one connection.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "llm/chat_completions_api.h"

namespace lumora::vision {

// "image/png", "image/jpeg", "image/gif", "image/webp" or "image/bmp" from the lower-cased extension. Errors:
// "Could not determine file extension", "Unsupported image format: {ext}".
core::Result<std::string> image_mime_type(const std::filesystem::path& path);

// The caption's system prompt (30 lines).
std::string caption_system_prompt();

// The text of a response's first choice: a plain text as it is, the text parts joined by one blank, empty
// without content.
std::string answer_text(const llm::api::ChatResponse& response);

// Errors (message, the cause attached): "Failed to read image file: {path}", the two of `image_mime_type`,
// "Failed to get response from GPT-4o Vision API", "No choices in GPT-4o Vision response", "GPT-4o Vision
// returned empty caption".
core::Result<std::string> generate_gpt4o_caption(const llm::ChatCompletionsApi& client, std::string_view model,
                                                 const std::filesystem::path& path,
                                                 const core::CancellationToken& token = core::CancellationToken::never());

}  // namespace lumora::vision
