#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <optional>
#include <string>

#include "log/text_paging.h"

namespace {

using lumora::CharWindow;
using lumora::NextRead;
using lumora::paginate_chars;

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

struct PageCase {
    const char* name;
    std::string text;
    std::optional<CharWindow> window;
    std::uint64_t fallback_limit;
    std::string content;
    std::uint64_t total_chars;
    std::uint64_t offset;
    std::optional<NextRead> next_read;  // also decides has_more
    std::optional<std::string> hint;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class PaginateChars : public ::testing::TestWithParam<PageCase> {};

TEST_P(PaginateChars, CutsOnCharacters) {
    const PageCase& c = GetParam();
    auto page = paginate_chars(c.text, c.window, c.fallback_limit);
    EXPECT_EQ(page.content, c.content);
    EXPECT_EQ(page.total_chars, c.total_chars);
    EXPECT_EQ(page.offset, c.offset);
    EXPECT_EQ(page.returned_chars, paginate_chars(c.content, std::nullopt, max_u64).total_chars);
    EXPECT_EQ(page.has_more, c.next_read.has_value());
    EXPECT_EQ(page.next_read, c.next_read);
    EXPECT_EQ(page.continuation_hint, c.hint);
}

const std::string ten = "abcdefghij";

INSTANTIATE_TEST_SUITE_P(
    Cases, PaginateChars,
    ::testing::Values(
        PageCase{"empty_text", "", CharWindow{0, 4}, 0, "", 0, 0, std::nullopt, std::nullopt},
        PageCase{"first_page", ten, CharWindow{0, 4}, 0, "abcd", 10, 0, NextRead{4, 4, 6},
                 "Returned chars 0-3 of 10. To continue, call read_file with offset=4, limit=4."},
        PageCase{"middle_page", ten, CharWindow{4, 4}, 0, "efgh", 10, 4, NextRead{8, 4, 2},
                 "Returned chars 4-7 of 10. To continue, call read_file with offset=8, limit=4."},
        PageCase{"short_last_page", ten, CharWindow{8, 4}, 0, "ij", 10, 8, std::nullopt, std::nullopt},
        PageCase{"page_ends_exactly_at_end", ten, CharWindow{6, 4}, 0, "ghij", 10, 6, std::nullopt, std::nullopt},
        PageCase{"offset_at_end", ten, CharWindow{10, 4}, 0, "", 10, 10, std::nullopt, std::nullopt},
        PageCase{"offset_past_end_is_kept", ten, CharWindow{25, 4}, 0, "", 10, 25, std::nullopt, std::nullopt},
        PageCase{"largest_offset", ten, CharWindow{max_u64, max_u64}, 0, "", 10, max_u64, std::nullopt,
                 std::nullopt},
        PageCase{"limit_zero_mid_text", ten, CharWindow{3, 0}, 0, "", 10, 3, NextRead{3, 0, 7},
                 "Returned chars 3-3 of 10. To continue, call read_file with offset=3, limit=0."},
        PageCase{"limit_zero_at_start", ten, CharWindow{0, 0}, 0, "", 10, 0, NextRead{0, 0, 10},
                 "Returned chars 0-0 of 10. To continue, call read_file with offset=0, limit=0."},
        PageCase{"two_byte_character", "a\xC3\xA9" "b", CharWindow{1, 1}, 0, "\xC3\xA9", 3, 1, NextRead{2, 1, 1},
                 "Returned chars 1-1 of 3. To continue, call read_file with offset=2, limit=1."},
        PageCase{"four_byte_character", "a\xF0\x9F\x98\x80" "b", CharWindow{1, 1}, 0, "\xF0\x9F\x98\x80", 3, 1,
                 NextRead{2, 1, 1}, "Returned chars 1-1 of 3. To continue, call read_file with offset=2, limit=1."},
        PageCase{"non_latin_text", "日本語テキスト", CharWindow{2, 3}, 0, "語テキ", 7, 2, NextRead{5, 3, 2},
                 "Returned chars 2-4 of 7. To continue, call read_file with offset=5, limit=3."},
        PageCase{"no_window_uses_fallback", ten, std::nullopt, 6, "abcdef", 10, 0, NextRead{6, 6, 4},
                 "Returned chars 0-5 of 10. To continue, call read_file with offset=6, limit=6."},
        PageCase{"no_window_fallback_covers_text", "ñandú", std::nullopt, 100, "ñandú", 5, 0, std::nullopt,
                 std::nullopt}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

}  // namespace
