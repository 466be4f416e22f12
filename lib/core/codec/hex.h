// Hexadecimal text of byte strings: lower-case when encoding, either case when decoding.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

// Fails with CodecError::InvalidHex on an odd length or a character that is not a hexadecimal digit.
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace core
