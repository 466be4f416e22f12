// Reading the body of an error answer from an open response stream, capped so a hostile or broken peer cannot
// fill memory (the error text carries the body to the caller).
//
// Thread-safety: the stream's (one consumer).
#pragma once

#include <cstddef>
#include <string>

#include "core/http/response_stream.h"

namespace lumora::llm {

inline constexpr std::size_t max_error_body_bytes = 1 << 20;

// The body up to `max_error_body_bytes` (the rest is dropped); the stream's error when it breaks off.
core::Result<std::string> read_error_body(core::http::ResponseStream& stream, const core::CancellationToken& token);

}  // namespace lumora::llm
