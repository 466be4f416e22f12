/*
 * Converts bytes to lower-case hexadecimal and back, accepting digits of either case when
 * decoding. Decoding checks every character before building output, so the conversion loop needs
 * no error path.
 */
#include "core/codec/hex.h"

#include <fmt/format.h>

#include "core/codec/codec_error.h"

namespace core {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string hex_encode(std::string_view bytes) {
    return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (digit_value(text[i]) < 0) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // Printable ASCII is quoted and other bytes appear as a code, so a newline reads 0x0A
            // and the message stays on one line.
            std::string shown = c >= 0x20 && c < 0x7F ? fmt::format("'{}'", text[i]) : fmt::format("0x{:02X}", c);
            return fail(CodecError::InvalidHex, fmt::format("Invalid character {} at position {}", shown, i));
        }
    }
    // Tested after the characters, so "abz" reports the z at position 2 and not the odd length.
    // Empty text passes and gives an empty vector.
    if (text.size() % 2 != 0) return fail(CodecError::InvalidHex, "Odd number of digits");
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(digit_value(text[2 * i]) << 4 | digit_value(text[2 * i + 1]));
    return out;
}

}  // namespace core
