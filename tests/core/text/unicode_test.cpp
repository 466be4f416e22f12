#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text/case_mapping.h"
#include "core/text/debug_quote.h"
#include "core/text/white_space.h"

namespace {

using namespace std::string_literals;

struct CaseCase {
    std::string input;
    std::string expected;
};

TEST(CaseMapping, ToLowerUsesTheFullLanguageIndependentMapping) {
    const CaseCase cases[] = {
        {"HeLLo World 123", "hello world 123"},
        {"ÀÉÎÕÜ Ñ", "àéîõü ñ"},
        {"Straße", "straße"},
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // İ → i + combining dot above
        {"ΟΔΟΣ", "οδος"},                         // final sigma at the end of the word
        {"ΣΑΣ ΣΑΣ.", "σας σας."},                  // initial stays σ, final becomes ς, punctuation ends the word
        {"ΑΣΑ", "ασα"},                            // a sigma inside a word stays σ
        {"Σ", "σ"},                                // alone: no cased letter before it
        {"ΑΣ'Α", "ασ'α"},                           // case-ignorable apostrophe: a cased letter still follows
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},          // invalid bytes come back repaired
        {"", ""},
    };
    for (const CaseCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(core::to_lower(c.input), c.expected);
    }
}

TEST(CaseMapping, ToUpperExpandsWhereTheFullMappingDoes) {
    const CaseCase cases[] = {
        {"straße", "STRASSE"},
        {"\xEF\xAC\x81", "FI"},        // ﬁ ligature
        {"\xC5\x89", "\xCA\xBCN"},     // ŉ → ʼN
        {"ñandú", "ÑANDÚ"},
        {"οδος", "ΟΔΟΣ"},
    };
    for (const CaseCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(core::to_upper(c.input), c.expected);
    }
}

TEST(CaseMapping, IgnoresTheProcessLocale) {
    UErrorCode status = U_ZERO_ERROR;
    std::string previous = uloc_getDefault();
    uloc_setDefault("tr_TR", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(core::to_upper("i"), "I");
    EXPECT_EQ(core::to_lower("I"), "i");
    uloc_setDefault(previous.c_str(), &status);
}

TEST(WhiteSpace, MatchesTheUnicodeProperty) {
    const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20,   0x85,   0xA0,   0x1680,
                              0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const char32_t not_white[] = {0x00, 0x1C, 0x1F, 'a', 0x180E, 0x200B, 0x2060, 0xFEFF};
    for (char32_t c : white) EXPECT_TRUE(core::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : not_white) EXPECT_FALSE(core::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(WhiteSpace, TrimRemovesWhiteSpaceAtBothEndsOnly) {
    const CaseCase cases[] = {
        {"  a b  ", "a b"},
        {"\t\r\nline\r\n", "line"},
        {"\xE3\x80\x80x\xC2\xA0", "x"},                 // ideographic space, no-break space
        {"\xE2\x80\xA8\xC2\x85 x \xE2\x80\xA9", "x"},   // line separator, NEL, paragraph separator
        {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},             // zero-width space is not White_Space
        {"\xFF ", "\xFF"},                               // an invalid byte is kept
        {" \xC2", "\xC2"},                               // a truncated sequence at the end is kept
        {"   ", ""},
        {"", ""},
    };
    for (const CaseCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(core::trim(c.input), c.expected);
    }
}

TEST(WhiteSpace, SplitDropsEmptyPieces) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(core::split_white_space("  uno  dos\xE3\x80\x80tres\n"), (Words{"uno", "dos", "tres"}));
    EXPECT_EQ(core::split_white_space("solo"), (Words{"solo"}));
    EXPECT_EQ(core::split_white_space(" \t "), Words{});
    EXPECT_EQ(core::split_white_space(""), Words{});
}

TEST(DebugQuote, EscapesLikeTheCommonDebugForm) {
    const CaseCase cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"it's", R"("it's")"},
        {"a\nb\rc\td\0e"s, R"("a\nb\rc\td\0e")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"ñandú 😀 日本", R"("ñandú 😀 日本")"},
        {"a\xC2\xA0" "b", R"("a\u{a0}b")"},            // no-break space
        {"e\xCC\x81", R"("e\u{301}")"},                // combining mark
        {"x\xE2\x80\x8By", R"("x\u{200b}y")"},         // zero-width space (format character)
        {"\xE2\x80\xA8", R"("\u{2028}")"},            // line separator
        {"\xEE\x80\x80", R"("\u{e000}")"},            // private use
        {"a\xFF" "b", R"("a\xFFb")"},
        {"\xE2\x82", R"("\xE2\x82")"},
    };
    for (const CaseCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(core::debug_quote(c.input), c.expected);
    }
}

TEST(DebugQuote, PathUsesItsBytes) {
    EXPECT_EQ(core::debug_quote(std::filesystem::path("/tmp/dir \"x\"/f\xFF.txt")), R"("/tmp/dir \"x\"/f\xFF.txt")");
}

}  // namespace
