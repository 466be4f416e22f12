// The remote embeddings request of a Chat Completions connection: POST {model, input} to
// "{base}/deployments/{model}/embeddings?api-version={version}" (with an API version) or "{base}/embeddings",
// with the connection's authentication and extra headers; the answer's `data[].embedding` arrays come back in the
// order the answer lists them (their `index` is not used to reorder). The model name is percent-encoded as one
// path segment (a name holding "/", "?" or "#" is refused rather than pasted into the address).
//
// Errors: "API error: {body}" for an answer outside 2xx (the body as sent), the HTTP client's error text for a
// transfer failure, "Failed to parse response: {detail}" for a 2xx body that is not an embeddings answer.
// Thread-safety: like the connection, any number of requests at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "llm/chat_completions_api.h"

namespace lumora::llm {

core::Result<std::vector<std::vector<float>>> create_embeddings(
    const ChatCompletionsApi& api, const std::vector<std::string>& texts, std::string_view model,
    const core::CancellationToken& token = core::CancellationToken::never());

}  // namespace lumora::llm
