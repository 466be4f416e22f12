/*
 * Walks UTF-8 text one decoded unit at a time and rebuilds it with the troublesome characters
 * spelled out. decode_utf8 supplies each unit with its length and validity, and the loops advance
 * by that length. debug_quote escapes whatever is_printable rejects, while one_line uses the
 * narrower breaks_line_or_direction and leaves quotes and backslashes alone.
 */
#include "core/text/debug_quote.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace core {
namespace {

// Printable unless it is a control, format, surrogate, private-use or unassigned code point, or a separator
// other than the plain space.
bool is_printable(char32_t cp) {
    if (cp < 0x20) return false;
    // Accepts the plain space here, before the U_SPACE_SEPARATOR case below could reject it. DEL
    // (0x7F) is left to the table, which classes it as a control.
    if (cp < 0x7F) return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

// What one_line escapes: what could end the line or turn the text's direction around, or hide a character.
bool breaks_line_or_direction(char32_t cp) {
    // DEL is tested here because the ASCII shortcut on the next line would let it through.
    if (cp < 0x20 || cp == 0x7F) return true;
    if (cp < 0x80) return false;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

// `original` holds the UTF-8 bytes that `cp` was decoded from, so a kept character is copied
// without encoding it again. The backslash and the quote are printable and must be caught in the
// switch, or an escape could not be told from literal text.
void append_escaped(std::string& out, char32_t cp, std::string_view original) {
    switch (cp) {
        case U'\0': out += "\\0"; return;
        case U'\t': out += "\\t"; return;
        case U'\r': out += "\\r"; return;
        case U'\n': out += "\\n"; return;
        case U'\\': out += "\\\\"; return;
        case U'"': out += "\\\""; return;
        default: break;
    }
    // A combining mark on its own would attach to the quote or the escape before it.
    bool grapheme_extend = cp >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
    if (grapheme_extend || !is_printable(cp))
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    else
        out.append(original);
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        DecodedChar c = decode_utf8(text.substr(i));
        if (c.valid) {
            append_escaped(out, c.code_point, text.substr(i, c.length));
        } else {
            // An invalid unit can span several bytes, each with its own escape: a text ending in
            // E2 82 gives `\xE2\x82`.
            for (std::size_t k = 0; k < c.length; ++k)
                fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned char>(text[i + k]));
        }
        i += c.length;
    }
    out += '"';
    return out;
}

// The explicit string_view selects the text overload; passing the native string's bytes on as a
// path would come back here.
std::string debug_quote(const std::filesystem::path& path) { return debug_quote(std::string_view(path.native())); }

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        DecodedChar c = decode_utf8(text.substr(i));
        if (!c.valid) {
            for (std::size_t k = 0; k < c.length; ++k)
                fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned char>(text[i + k]));
        } else if (breaks_line_or_direction(c.code_point)) {
            switch (c.code_point) {
                case U'\n': out += "\\n"; break;
                case U'\r': out += "\\r"; break;
                case U'\t': out += "\\t"; break;
                default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c.code_point));
            }
        } else {
            // Backslashes are not doubled, so a real line break and a typed `\n` look alike in the
            // result: it is for display, not for reading back.
            out.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

}  // namespace core
