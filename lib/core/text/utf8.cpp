/*
 * Decodes, encodes, checks and cuts UTF-8 held in plain byte strings. decode_utf8 is the one place
 * that decides what is well formed and how long a bad unit is; validation, repair, counting and
 * first_chars step through the text by the length it returns. That length is at least 1 for
 * non-empty text, so these loops always move forward. The cutting functions return views into the
 * caller's bytes, which must outlive them.
 */
#include "core/text/utf8.h"

#include <cstdint>

namespace core {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

DecodedChar decode_utf8(std::string_view text) {
    if (text.empty()) return {replacement_character, 0, false};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t needed = 0;
    char32_t value = 0;
    // The accepted range of the second byte rules out overlong forms, surrogates and values above U+10FFFF, so
    // that a bad sequence is cut at the first byte that cannot continue it.
    unsigned char second_min = 0x80, second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        // Keeps the payload bits of the lead byte; the loop below shifts in six more for each
        // following byte. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
        value = lead & 0x0F;
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        if (lead == 0xF0) second_min = 0x90;
        if (lead == 0xF4) second_max = 0x8F;
    } else {
        return {replacement_character, 1, false};  // stray continuation byte, C0/C1 or F5..FF
    }

    for (std::size_t i = 1; i <= needed; ++i) {
        if (i >= text.size()) return {replacement_character, i, false};
        unsigned char b = byte(i);
        bool ok = i == 1 ? (b >= second_min && b <= second_max) : is_continuation(b);
        // The length leaves out the offending byte, which then starts the next unit: in E2 82 41
        // the first two bytes form one bad unit and the "A" survives.
        if (!ok) return {replacement_character, i, false};
        value = (value << 6) | (b & 0x3F);
    }
    return {value, needed + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
    // Replaced before the length is chosen, so the branches below see only values that UTF-8 can
    // represent.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = replacement_character;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encode_utf8(char32_t code_point) {
    std::string out;
    append_utf8(out, code_point);
    return out;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        DecodedChar c = decode_utf8(text.substr(i));
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

std::string repair_utf8(std::string_view text) {
    std::string out;
    // A starting size, not a bound: one bad byte becomes the three bytes of U+FFFD.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        DecodedChar c = decode_utf8(text.substr(i));
        if (c.valid)
            out.append(text.substr(i, c.length));
        else
            append_utf8(out, replacement_character);
        i += c.length;
    }
    return out;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; count < n && i < text.size(); ++count) i += decode_utf8(text.substr(i)).length;
    return text.substr(0, i);
}

std::string_view cut_at_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // A character is at most four bytes, so a boundary is at most three bytes back (invalid input included:
    // a run of stray continuation bytes is cut where the search stops).
    std::size_t end = max_bytes;
    // text[end] is the first byte left out, and it exists because the text is longer than
    // max_bytes. For "aé" (61 C3 A9) cut at 2, text[2] is a continuation byte, so the end moves
    // back to 1 and "a" remains.
    std::size_t lowest = max_bytes >= 3 ? max_bytes - 3 : 0;
    while (end > lowest && is_continuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        i += decode_utf8(text.substr(i)).length;
        ++count;
    }
    return count;
}

}  // namespace core
