// The scalar half of the reader: strings with their escapes, numbers, and the typed scalar reads.
#include "core/json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/json/reader_texts.h"
#include "core/text/utf8.h"

namespace core::json {
namespace {

using namespace texts;

// Bytes that end the plain run of a string: control characters, the quotation mark and the backslash.
constexpr std::array<bool, 256> make_string_stops() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}
constexpr std::array<bool, 256> kStringStop = make_string_stops();

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a number text that from_chars could not represent overflows (true) or underflows to zero (false):
// the decimal exponent of its first significant digit decides.
bool number_text_overflows(std::string_view text) {
    std::size_t i = text[0] == '-' ? 1 : 0;
    long long magnitude = 0;
    bool found = false;
    long long int_digits = 0;
    std::size_t j = i;
    for (; j < text.size() && is_digit(text[j]); ++j) {
        if (!found && text[j] != '0') {
            found = true;
            magnitude = -int_digits;  // corrected below once the count of integer digits is known
        }
        ++int_digits;
    }
    if (found) magnitude += int_digits - 1;
    if (j < text.size() && text[j] == '.') {
        long long position = 0;
        for (++j; j < text.size() && is_digit(text[j]); ++j) {
            ++position;
            if (!found && text[j] != '0') {
                found = true;
                magnitude = -position;
            }
        }
    }
    if (!found) return false;
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        ++j;
        bool negative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) negative = text[j++] == '-';
        long long exponent = 0;
        for (; j < text.size() && is_digit(text[j]); ++j) exponent = std::min(exponent * 10 + (text[j] - '0'), 1LL << 40);
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude >= 0;
}

}  // namespace

// Strings

bool Reader::parse_string(std::string_view& out, bool validate_utf8) {
    const char* data = text_.data();
    const std::size_t size = text_.size();
    std::size_t start = index_;
    bool copied = false;
    bool non_ascii = false;
    for (;;) {
        // Eight bytes at a time while no byte needs attention.
        while (index_ + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + index_, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ULL;
            constexpr std::uint64_t highs = 0x8080808080808080ULL;
            std::uint64_t control = (word - 0x2020202020202020ULL) & ~word;
            std::uint64_t quote = word ^ 0x2222222222222222ULL;
            quote = (quote - ones) & ~quote;
            std::uint64_t backslash = word ^ 0x5C5C5C5C5C5C5C5CULL;
            backslash = (backslash - ones) & ~backslash;
            std::uint64_t stops = (control | quote | backslash) & highs;
            if (stops != 0) {
                std::size_t offset = static_cast<std::size_t>(__builtin_ctzll(stops)) / 8;
                std::uint64_t before = offset == 0 ? 0 : (word & (~0ULL >> (64 - 8 * offset)));
                if (before & highs) non_ascii = true;
                index_ += offset;
                break;
            }
            if (word & highs) non_ascii = true;
            index_ += 8;
        }
        while (index_ < size && !kStringStop[static_cast<unsigned char>(data[index_])]) {
            if (static_cast<unsigned char>(data[index_]) >= 0x80) non_ascii = true;
            ++index_;
        }
        if (index_ >= size) return syntax_error_here(kEofString, JsonError::Eof);
        char c = data[index_];
        if (c == '"') {
            if (copied) {
                scratch_.append(data + start, index_ - start);
                out = scratch_;
            } else {
                out = std::string_view(data + start, index_ - start);
            }
            ++index_;
            if (validate_utf8 && non_ascii && !core::is_valid_utf8(out)) return syntax_error_here(kInvalidUnicode);
            return true;
        }
        if (c == '\\') {
            if (!copied) {
                scratch_.clear();
                copied = true;
            }
            scratch_.append(data + start, index_ - start);
            ++index_;
            if (!parse_escape(scratch_)) return false;
            start = index_;
            continue;
        }
        ++index_;
        return syntax_error_here(kControlCharacter);
    }
}

bool Reader::decode_hex_escape(std::uint16_t& out) {
    if (index_ + 4 > text_.size()) {
        index_ = text_.size();
        return syntax_error_here(kEofString, JsonError::Eof);
    }
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_value(text_[index_]);
        ++index_;
        if (digit < 0) return syntax_error_here(kInvalidEscape);
        value = (value << 4) | static_cast<unsigned>(digit);
    }
    out = static_cast<std::uint16_t>(value);
    return true;
}

bool Reader::parse_escape(std::string& out) {
    if (index_ >= text_.size()) return syntax_error_here(kEofString, JsonError::Eof);
    char c = text_[index_++];
    switch (c) {
    case '"':
        out += '"';
        return true;
    case '\\':
        out += '\\';
        return true;
    case '/':
        out += '/';
        return true;
    case 'b':
        out += '\b';
        return true;
    case 'f':
        out += '\f';
        return true;
    case 'n':
        out += '\n';
        return true;
    case 'r':
        out += '\r';
        return true;
    case 't':
        out += '\t';
        return true;
    case 'u':
        break;
    default:
        return syntax_error_here(kInvalidEscape);
    }
    std::uint16_t first = 0;
    if (!decode_hex_escape(first)) return false;
    char32_t code_point = first;
    if (first >= 0xDC00 && first <= 0xDFFF) return syntax_error_here(kLoneSurrogate);
    if (first >= 0xD800 && first <= 0xDBFF) {
        for (char expected : {'\\', 'u'}) {
            if (index_ >= text_.size()) return syntax_error_here(kEofString, JsonError::Eof);
            if (text_[index_++] != expected) return syntax_error_here(kEndOfHexEscape);
        }
        std::uint16_t second = 0;
        if (!decode_hex_escape(second)) return false;
        if (second < 0xDC00 || second > 0xDFFF) return syntax_error_here(kLoneSurrogate);
        code_point = ((static_cast<char32_t>(first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000;
    }
    core::append_utf8(out, code_point);
    return true;
}

bool Reader::ignore_escape() {
    scratch_.clear();
    return parse_escape(scratch_);
}

bool Reader::ignore_string() {
    const std::size_t size = text_.size();
    for (;;) {
        while (index_ < size && !kStringStop[static_cast<unsigned char>(text_[index_])]) ++index_;
        if (index_ >= size) return syntax_error_here(kEofString, JsonError::Eof);
        char c = text_[index_];
        if (c == '"') {
            ++index_;
            return true;
        }
        if (c == '\\') {
            ++index_;
            if (!ignore_escape()) return false;
            continue;
        }
        return syntax_error_here(kControlCharacter);
    }
}

bool Reader::parse_key_string(std::string_view& out) {
    eat();
    return parse_string(out, true);
}

// ---------------------------------------------------------------------------------------------------------------
// Numbers

bool Reader::parse_number(Number& out) {
    std::size_t start = index_;
    bool positive = true;
    if (text_[index_] == '-') {
        ++index_;
        positive = false;
    }
    return parse_integer_part(positive, start, out);
}

bool Reader::parse_integer_part(bool positive, std::size_t start, Number& out) {
    const std::size_t size = text_.size();
    if (index_ >= size) return syntax_error_here(kEofValue, JsonError::Eof);
    char first = text_[index_++];
    std::uint64_t significand = 0;
    bool long_integer = false;
    if (first == '0') {
        if (index_ < size && is_digit(text_[index_])) return syntax_error_at_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        while (index_ < size && is_digit(text_[index_])) {
            std::uint64_t digit = static_cast<std::uint64_t>(text_[index_] - '0');
            constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
            if (significand > max / 10 || (significand == max / 10 && digit > max % 10)) {
                long_integer = true;
                while (index_ < size && is_digit(text_[index_])) ++index_;
                break;
            }
            significand = significand * 10 + digit;
            ++index_;
        }
    } else {
        return syntax_error_here(kInvalidNumber);
    }

    char next = index_ < size ? text_[index_] : '\0';
    if (long_integer || next == '.' || next == 'e' || next == 'E') return finish_float(positive, start, out);
    if (positive) {
        out.kind = NumberKind::Unsigned;
        out.u = significand;
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
        // "-0" and integers below the signed 64-bit range are floating point.
        out.kind = NumberKind::Float;
        out.f = -static_cast<double>(significand);
    } else {
        out.kind = NumberKind::Signed;
        out.i = static_cast<std::int64_t>(0 - significand);
    }
    return true;
}

bool Reader::finish_float(bool positive, std::size_t start, Number& out) {
    const std::size_t size = text_.size();
    if (index_ < size && text_[index_] == '.') {
        ++index_;
        std::size_t digits_start = index_;
        while (index_ < size && is_digit(text_[index_])) ++index_;
        if (index_ == digits_start) {
            if (index_ < size) return syntax_error_at_peek(kInvalidNumber);
            return syntax_error_at_peek(kEofValue, JsonError::Eof);
        }
    }
    if (index_ < size && (text_[index_] == 'e' || text_[index_] == 'E')) {
        ++index_;
        if (index_ < size && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
        if (index_ >= size) return syntax_error_here(kEofValue, JsonError::Eof);
        if (!is_digit(text_[index_++])) return syntax_error_here(kInvalidNumber);
        while (index_ < size && is_digit(text_[index_])) ++index_;
    }
    std::string_view number = text_.substr(start, index_ - start);
    double value = 0;
    auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        if (number_text_overflows(number)) return syntax_error_here(kNumberOutOfRange);
        value = positive ? 0.0 : -0.0;
    } else if (result.ec != std::errc() || std::isinf(value)) {
        return syntax_error_here(kNumberOutOfRange);
    }
    out.kind = NumberKind::Float;
    out.f = value;
    return true;
}

bool Reader::read_number(Number& out, std::string_view expected) {
    int c = skip_white_space();
    if (c == -1) return syntax_error_at_peek(kEofValue, JsonError::Eof);
    if (c == '-' || is_digit(c)) return parse_number(out);
    return fail_invalid_type(expected);
}

bool Reader::read_unsigned(std::uint64_t max, std::string_view kind, std::uint64_t& out) {
    Number n;
    if (!read_number(n, kind)) return false;
    switch (n.kind) {
    case NumberKind::Unsigned:
        if (n.u > max) return fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.u, kind));
        out = n.u;
        return true;
    case NumberKind::Signed:
        return fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.i, kind));
    case NumberKind::Float:
        break;
    }
    return fail_here(fmt::format("invalid type: {}, expected {}", describe_number(n), kind));
}

bool Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view kind, std::int64_t& out) {
    Number n;
    if (!read_number(n, kind)) return false;
    switch (n.kind) {
    case NumberKind::Unsigned:
        if (n.u > static_cast<std::uint64_t>(max))
            return fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.u, kind));
        out = static_cast<std::int64_t>(n.u);
        return true;
    case NumberKind::Signed:
        if (n.i < min || n.i > max) return fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.i, kind));
        out = n.i;
        return true;
    case NumberKind::Float:
        break;
    }
    return fail_here(fmt::format("invalid type: {}, expected {}", describe_number(n), kind));
}

bool Reader::read_u8(std::uint8_t& out) {
    std::uint64_t v = 0;
    if (!read_unsigned(0xFF, "u8", v)) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool Reader::read_u16(std::uint16_t& out) {
    std::uint64_t v = 0;
    if (!read_unsigned(0xFFFF, "u16", v)) return false;
    out = static_cast<std::uint16_t>(v);
    return true;
}

bool Reader::read_u32(std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!read_unsigned(0xFFFFFFFFu, "u32", v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool Reader::read_u64(std::uint64_t& out, std::string_view kind) {
    return read_unsigned(std::numeric_limits<std::uint64_t>::max(), kind, out);
}

bool Reader::read_i8(std::int8_t& out) {
    std::int64_t v = 0;
    if (!read_signed(-128, 127, "i8", v)) return false;
    out = static_cast<std::int8_t>(v);
    return true;
}

bool Reader::read_i16(std::int16_t& out) {
    std::int64_t v = 0;
    if (!read_signed(-32768, 32767, "i16", v)) return false;
    out = static_cast<std::int16_t>(v);
    return true;
}

bool Reader::read_i32(std::int32_t& out) {
    std::int64_t v = 0;
    if (!read_signed(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32", v))
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool Reader::read_i64(std::int64_t& out) {
    return read_signed(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64",
                       out);
}

bool Reader::read_f64(double& out) {
    Number n;
    if (!read_number(n, "f64")) return false;
    out = n.kind == NumberKind::Unsigned ? static_cast<double>(n.u)
          : n.kind == NumberKind::Signed ? static_cast<double>(n.i)
                                          : n.f;
    return true;
}

bool Reader::read_f32(float& out) {
    Number n;
    if (!read_number(n, "f32")) return false;
    constexpr double largest = std::numeric_limits<float>::max();
    // Beyond the f32 range means the largest finite f32 of that sign, as the writer writes an infinite f32, so
    // a value never becomes infinite and every file written reads back.
    out = n.kind == NumberKind::Unsigned ? static_cast<float>(n.u)
          : n.kind == NumberKind::Signed ? static_cast<float>(n.i)
                                          : static_cast<float>(std::clamp(n.f, -largest, largest));
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Strings and booleans as values

bool Reader::read_string(std::string& out, std::string_view expected) {
    int c = skip_white_space();
    if (c == -1) return syntax_error_at_peek(kEofValue, JsonError::Eof);
    if (c != '"') return fail_invalid_type(expected);
    eat();
    std::string_view text;
    if (!parse_string(text, true)) return false;
    out.assign(text);
    return true;
}

bool Reader::read_bool(bool& out) {
    int c = skip_white_space();
    if (c == -1) return syntax_error_at_peek(kEofValue, JsonError::Eof);
    if (c == 't') {
        eat();
        out = true;
        return parse_ident("rue");
    }
    if (c == 'f') {
        eat();
        out = false;
        return parse_ident("alse");
    }
    return fail_invalid_type("a boolean");
}

// ---------------------------------------------------------------------------------------------------------------

}  // namespace core::json
