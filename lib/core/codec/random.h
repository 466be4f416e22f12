// Random values from the operating system's secure generator: raw bytes and version-4 UUIDs.
//
// Thread-safety: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace core {

std::vector<std::uint8_t> random_bytes(std::size_t n);

// A random (version 4, RFC 4122 variant) UUID as 36 lower-case characters, 8-4-4-4-12 hexadecimal digits.
std::string uuid_v4();

}  // namespace core
