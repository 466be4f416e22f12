/*
 * Converts bytes to Base64 text and back, for two alphabets with or without padding. Encoding
 * packs three bytes into a 24-bit group and cuts it into four 6-bit symbols. Decoding validates
 * the whole text first, checking symbols, then length, then padding, and only then rebuilds bytes
 * through a reverse table computed at compile time; that order decides which error a text with
 * several faults reports.
 */
#include "core/codec/base64.h"

#include <array>

#include <fmt/format.h>

#include "core/codec/codec_error.h"

namespace core {
namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_safe_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t no_symbol = 0xFF;

bool is_url_safe(Base64Variant v) { return v == Base64Variant::UrlSafe || v == Base64Variant::UrlSafeNoPad; }
bool is_padded(Base64Variant v) { return v == Base64Variant::Standard || v == Base64Variant::UrlSafe; }

// Indexed by the unsigned byte value, so bytes above 127 stay within the 256 entries. Real values
// end at 63, which leaves no_symbol unambiguous.
constexpr std::array<std::uint8_t, 256> reverse_table(std::string_view alphabet) {
    std::array<std::uint8_t, 256> table{};
    table.fill(no_symbol);
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}
constexpr auto standard_values = reverse_table(standard_alphabet);
constexpr auto url_safe_values = reverse_table(url_safe_alphabet);

Error decode_error(std::string text) { return Error(CodecError::InvalidBase64, std::move(text)); }

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Variant variant) {
    std::string_view alphabet = is_url_safe(variant) ? url_safe_alphabet : standard_alphabet;
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters. Unpadded output may need fewer, 6
    // in this case.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += alphabet[(group >> 6) & 0x3F];
        out += alphabet[group & 0x3F];
    }
    // One or two bytes remain, giving two or three symbols. The single byte 0x4D yields indices 19
    // and 16, "TQ", and then "==" in a padded variant.
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = bytes[i] << 16;
        if (rest == 2) group |= bytes[i + 1] << 8;
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        if (rest == 2) out += alphabet[(group >> 6) & 0x3F];
        if (is_padded(variant)) out.append(3 - rest, '=');
    }
    return out;
}

std::string base64_encode(std::string_view bytes, Base64Variant variant) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), variant);
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text, Base64Variant variant) {
    const auto& values = is_url_safe(variant) ? url_safe_values : standard_values;

    // Symbols run up to the first "="; everything after it must be padding.
    std::size_t symbols = text.find('=');
    if (symbols == std::string_view::npos) symbols = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool ok = i < symbols ? values[c] != no_symbol : c == '=';
        if (!ok) {
            // A symbol after padding is reported at the first "=", where the value stopped being well formed.
            std::size_t at = i < symbols ? i : symbols;
            return fail(decode_error(fmt::format("Invalid symbol {}, offset {}.",
                                                 static_cast<unsigned>(static_cast<unsigned char>(text[at])), at)));
        }
    }
    // One symbol beyond a multiple of four carries 6 bits, too few for a byte, so no encoder
    // produces that length.
    if (symbols % 4 == 1) return fail(decode_error(fmt::format("Invalid input length: {}", symbols)));

    std::size_t padding = text.size() - symbols;
    // Padded text with 2 symbols in its last group needs two "=", with 3 needs one, and with a
    // full group or empty text none.
    std::size_t expected_padding = is_padded(variant) ? (4 - symbols % 4) % 4 : 0;
    if (padding != expected_padding) return fail(decode_error("Invalid padding"));

    std::vector<std::uint8_t> out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        group = (group << 6) | values[static_cast<unsigned char>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(group >> bits));
            // Keeps just the bits not yet output, so after the loop group holds exactly the
            // leftovers. For "TQ" the value 1232 over 12 bits emits 0x4D and leaves 0; "TR" leaves
            // 1 and is refused below.
            group &= (1u << bits) - 1;
        }
    }
    // Leftover bits belong to no byte; if they are set, the text is not the encoding of any byte string.
    if (group != 0) {
        // Cannot wrap below zero: a non-zero group means at least one symbol was read.
        std::size_t last = symbols - 1;
        return fail(decode_error(fmt::format("Invalid last symbol {}, offset {}.",
                                             static_cast<unsigned>(static_cast<unsigned char>(text[last])), last)));
    }
    return out;
}

}  // namespace core
