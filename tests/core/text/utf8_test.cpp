#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct RepairCase {
    std::string name;
    std::string input;
    std::string repaired;  // each maximal invalid subsequence becomes one U+FFFD
    friend void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }
};

class Utf8Repair : public testing::TestWithParam<RepairCase> {};

TEST_P(Utf8Repair, ValidityRepairAndCountAgree) {
    const RepairCase& c = GetParam();
    EXPECT_EQ(core::repair_utf8(c.input), c.repaired);
    EXPECT_EQ(core::is_valid_utf8(c.input), c.input == c.repaired);
    EXPECT_TRUE(core::is_valid_utf8(core::repair_utf8(c.input)));
    EXPECT_EQ(core::char_count(c.input), core::char_count(c.repaired));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Repair,
    testing::Values(RepairCase{"empty", "", ""}, RepairCase{"ascii", "plain text", "plain text"},
                    RepairCase{"all_lengths", "a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    RepairCase{"nul_is_valid", "a\0b"s, "a\0b"s},
                    RepairCase{"stray_continuation", "a\x80" "b", "a" + R + "b"},
                    RepairCase{"overlong_two_byte", "\xC0\xAF", R + R},
                    RepairCase{"overlong_three_byte", "\xE0\x80\xAF", R + R + R},
                    RepairCase{"overlong_four_byte", "\xF0\x80\x80\xAF", R + R + R + R},
                    RepairCase{"surrogate", "\xED\xA0\x80", R + R + R},
                    RepairCase{"above_max_scalar", "\xF4\x90\x80\x80", R + R + R + R},
                    RepairCase{"invalid_lead_byte", "\xF5\xFF", R + R},
                    RepairCase{"truncated_two_of_three_at_end", "ab\xE2\x82", "ab" + R},
                    RepairCase{"truncated_three_of_four_at_end", "Hello \xF0\x90\x80", "Hello " + R},
                    RepairCase{"truncated_then_ascii", "Hello \xF0\x90\x80World", "Hello " + R + "World"},
                    RepairCase{"three_truncated_in_a_row", "\xF1\x80\x80\xE1\x80\xC2", R + R + R},
                    RepairCase{"lead_followed_by_lead", "\xC3\xC3\xB1", R + "\xC3\xB1"}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8, DecodeAndEncodeBoundaryCodePoints) {
    struct Case {
        char32_t code_point;
        std::string bytes;
    };
    const Case cases[] = {{0x0, "\0"s},          {0x7F, "\x7F"},         {0x80, "\xC2\x80"},
                          {0x7FF, "\xDF\xBF"},   {0x800, "\xE0\xA0\x80"}, {0xD7FF, "\xED\x9F\xBF"},
                          {0xE000, "\xEE\x80\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
                          {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.code_point));
        EXPECT_EQ(core::encode_utf8(c.code_point), c.bytes);
        core::DecodedChar d = core::decode_utf8(c.bytes + "tail");
        EXPECT_TRUE(d.valid);
        EXPECT_EQ(d.code_point, c.code_point);
        EXPECT_EQ(d.length, c.bytes.size());
    }
}

TEST(Utf8, EncodeReplacesValuesThatAreNotScalars) {
    EXPECT_EQ(core::encode_utf8(0xD800), R);
    EXPECT_EQ(core::encode_utf8(0xDFFF), R);
    EXPECT_EQ(core::encode_utf8(0x110000), R);
}

TEST(Utf8, DecodeOfInvalidInputTakesTheMaximalSubpart) {
    struct Case {
        std::string input;
        std::size_t length;
    };
    const Case cases[] = {{"", 0}, {"\x80", 1}, {"\xE0\x80", 1}, {"\xE2\x82", 2}, {"\xF0\x9F\x98", 3}, {"\xF0\x9F\x41", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        core::DecodedChar d = core::decode_utf8(c.input);
        EXPECT_FALSE(d.valid);
        EXPECT_EQ(d.code_point, core::replacement_character);
        EXPECT_EQ(d.length, c.length);
    }
}

TEST(Utf8, FirstCharsCountsScalarValues) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string expected;
    };
    const std::string mixed = "a\xC3\xB1" "b\xF0\x9F\x98\x80" "c";  // a ñ b 😀 c
    const Case cases[] = {
        {mixed, 0, ""},
        {mixed, 2, "a\xC3\xB1"},
        {mixed, 4, "a\xC3\xB1" "b\xF0\x9F\x98\x80"},
        {mixed, 5, mixed},
        {mixed, 50, mixed},
        {"", 3, ""},
        {"\xFF" "ab", 2, "\xFF" "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.n));
        EXPECT_EQ(core::first_chars(c.text, c.n), c.expected);
    }
}

TEST(Utf8, CutAtBytesNeverEndsInsideACharacter) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string expected;
    };
    const std::string euro = "\xE2\x82\xAC";
    const std::string emoji = "\xF0\x9F\x98\x80";
    const Case cases[] = {
        {"abc", 10, "abc"},
        {"abc", 3, "abc"},
        {"abc", 0, ""},
        {"a\xC3\xB1", 2, "a"},
        {"a\xC3\xB1", 3, "a\xC3\xB1"},
        {euro + "x", 1, ""},
        {euro + "x", 2, ""},
        {euro + "x", 3, euro},
        {"ab" + emoji, 3, "ab"},
        {"ab" + emoji, 5, "ab"},
        {"ab" + emoji, 6, "ab" + emoji},
        {emoji + emoji, 7, emoji},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " bytes cut at " + std::to_string(c.max_bytes));
        std::string_view cut = core::cut_at_bytes(c.text, c.max_bytes);
        EXPECT_EQ(cut, c.expected);
        EXPECT_TRUE(core::is_valid_utf8(cut));
    }
}

TEST(Utf8, CharCount) {
    EXPECT_EQ(core::char_count(""), 0u);
    EXPECT_EQ(core::char_count("abc"), 3u);
    EXPECT_EQ(core::char_count("a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
}

}  // namespace
