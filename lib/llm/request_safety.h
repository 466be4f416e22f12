// Checks that keep outside text from changing where a model request goes or what it carries: model and
// deployment names become percent-encoded URL path segments (refused when they hold "/", "?", "#" or control
// characters), header names must be tokens and header values free of CR, LF and NUL.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/http/headers.h"

namespace lumora::llm {

// `text` with every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") percent-encoded.
std::string percent_encode(std::string_view text);

// `segment` percent-encoded for a URL path (unreserved characters kept). Fails for an empty text, "." and "..",
// and for "/", "?", "#" or a control character.
core::Result<std::string> encode_path_segment(std::string_view segment);

// A model text for a URL path: one segment, or the deployment form "openai/deployments/{name}", each segment
// checked and encoded as above.
core::Result<std::string> encode_model_path(std::string_view model);

bool is_header_token(std::string_view name);
bool is_safe_header_value(std::string_view value);
// The first header whose name or value fails the checks above, as an error naming the header (never its value).
core::Result<void> check_headers(const core::http::Headers& headers);

}  // namespace lumora::llm
