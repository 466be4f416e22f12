// Base64 (RFC 4648) in the standard ("+/") and URL-safe ("-_") alphabets, with or without "=" padding.
//
// Decoding is strict, so that a damaged value is reported rather than read as other bytes: no whitespace or line
// breaks, padding exactly as the variant requires (the padded variants need canonical padding, the unpadded ones
// refuse any), and the unused low bits of the last symbol must be zero. The error texts describe the fault, e.g.
// "Invalid symbol 32, offset 4." (the byte value, then its position).
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

enum class Base64Variant {
    Standard,       // "+/" with padding
    StandardNoPad,  // "+/" without padding
    UrlSafe,        // "-_" with padding
    UrlSafeNoPad,   // "-_" without padding
};

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Variant variant = Base64Variant::Standard);
std::string base64_encode(std::string_view bytes, Base64Variant variant = Base64Variant::Standard);

// Fails with CodecError::InvalidBase64.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                Base64Variant variant = Base64Variant::Standard);

}  // namespace core
