#include "log/text_paging.h"

#include <fmt/format.h>

#include <limits>

namespace lumora {
namespace {

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// A stray continuation byte at the very start counts as a character of its own, as `advance_chars` steps over it.
std::uint64_t count_chars(std::string_view text) {
    if (text.empty()) return 0;
    std::uint64_t count = 1;
    for (char byte : text.substr(1)) count += starts_character(byte) ? 1 : 0;
    return count;
}

// Byte position where the `n`-th character from `from` begins, or the end of the text when fewer remain.
std::size_t advance_chars(std::string_view text, std::size_t from, std::uint64_t n) {
    std::size_t pos = from;
    // The character at `from` (if any) begins there; step over whole characters, n times.
    while (n > 0 && pos < text.size()) {
        ++pos;
        while (pos < text.size() && !starts_character(text[pos])) ++pos;
        --n;
    }
    return pos;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

CharPage paginate_chars(std::string_view text, std::optional<CharWindow> window, std::uint64_t fallback_limit) {
    const std::uint64_t offset = window ? window->offset : 0;
    const std::uint64_t limit = window ? window->limit : fallback_limit;

    CharPage page;
    page.offset = offset;
    page.total_chars = count_chars(text);

    const std::size_t begin = offset < page.total_chars ? advance_chars(text, 0, offset) : text.size();
    const std::size_t end = advance_chars(text, begin, limit);
    page.content.assign(text.substr(begin, end - begin));
    page.returned_chars = count_chars(page.content);

    const std::uint64_t next = saturating_add(offset, page.returned_chars);
    if (next >= page.total_chars) return page;

    page.has_more = true;
    page.next_read = NextRead{next, limit, page.total_chars - next};
    const std::uint64_t last = next > offset ? next - 1 : offset;
    page.continuation_hint = fmt::format("Returned chars {}-{} of {}. To continue, call read_file with offset={}, limit={}.",
                                         offset, last, page.total_chars, next, limit);
    return page;
}

}  // namespace lumora
