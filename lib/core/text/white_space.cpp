/*
 * Trims and splits text by decoding it character by character, with ICU deciding on code points
 * beyond ASCII. Results are views into the caller's text, so that text must outlive them.
 */
#include "core/text/white_space.h"

#include <unicode/uchar.h>

#include "core/text/utf8.h"

namespace core {
namespace {

// Length of the white-space character that ends text[..end], or 0 when the text does not end in one.
std::size_t white_space_before(std::string_view text, std::size_t end) {
    // Needs end > 0, which the loop in trim ensures. The walk back covers at most four bytes, the
    // longest UTF-8 character.
    std::size_t start = end - 1;
    std::size_t lowest = end >= 4 ? end - 4 : 0;
    while (start > lowest && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    DecodedChar c = decode_utf8(text.substr(start, end - start));
    // The decoded character must reach exactly to `end`: in a space followed by a stray 0x80 the
    // walk lands on the space, whose length 1 falls short of 2, so nothing is trimmed.
    if (!c.valid || start + c.length != end || !is_white_space(c.code_point)) return 0;
    return c.length;
}

}  // namespace

bool is_white_space(char32_t code_point) {
    if (code_point < 0x80)
        return code_point == ' ' || (code_point >= 0x09 && code_point <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        DecodedChar c = decode_utf8(text.substr(begin));
        if (!c.valid || !is_white_space(c.code_point)) break;
        begin += c.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t n = white_space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        DecodedChar c = decode_utf8(text.substr(i));
        if (c.valid && is_white_space(c.code_point)) {
            // Adjacent or leading blanks leave i equal to word_start, so no empty word is stored.
            if (i > word_start) words.push_back(text.substr(word_start, i - word_start));
            word_start = i + c.length;
        }
        i += c.length;
    }
    if (text.size() > word_start) words.push_back(text.substr(word_start));
    return words;
}

}  // namespace core
