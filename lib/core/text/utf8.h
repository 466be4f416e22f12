// UTF-8 helpers over byte strings: validation, lossy repair, counting and cutting on character boundaries, and
// decoding/encoding of one code point. Text that comes from files, processes and peers is bytes until checked here.
//
// Invalid input is handled the way the common lossy decoders do: each maximal invalid subsequence (the longest
// prefix of a well-formed sequence, or else a single byte) is one unit that repairs to U+FFFD.
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

inline constexpr char32_t replacement_character = U'\uFFFD';

// One decoded unit at the start of a text. `valid` is false for an invalid subsequence, whose `code_point` is
// U+FFFD; `length` is the bytes taken (0 only for an empty text).
struct DecodedChar {
    char32_t code_point = replacement_character;
    std::size_t length = 0;
    bool valid = false;
};

// Decodes the first character of `text`.
DecodedChar decode_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point`; a surrogate or a value above U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(char32_t code_point);

bool is_valid_utf8(std::string_view text);

// `text` with each maximal invalid subsequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

// The first `n` characters (Unicode scalar values) of `text`, or all of it when shorter (an invalid
// subsequence counts as one character).
std::string_view first_chars(std::string_view text, std::size_t n);

// The longest prefix of at most `max_bytes` bytes that does not end inside a character.
std::string_view cut_at_bytes(std::string_view text, std::size_t max_bytes);

// Number of characters in `text` (an invalid subsequence counts as one, as it would once repaired).
std::size_t char_count(std::string_view text);

}  // namespace core
