// Paging of long texts by character: one page cut out of a UTF-8 text, never inside a character, with the
// position of the next page and a hint for the reader (the file tools hand pages of a file to the model).
//
// Positions and counts are Unicode scalar values (code points), never bytes. Input is expected to be valid
// UTF-8; a stray continuation byte is counted with the character before it.
//
// Thread-safety: pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// The page asked for: `limit` characters from character position `offset`.
struct CharWindow {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
};

// What to pass for the page after this one.
struct NextRead {
    std::uint64_t offset = 0;           // position of the next page's first character
    std::uint64_t limit = 0;            // the page size applied to this page
    std::uint64_t remaining_chars = 0;  // characters from `offset` to the end

    bool operator==(const NextRead&) const = default;
};

struct CharPage {
    std::string content;
    std::uint64_t total_chars = 0;
    std::uint64_t offset = 0;  // as applied (0 without a window), even when past the end
    std::uint64_t returned_chars = 0;
    bool has_more = false;
    std::optional<NextRead> next_read;             // present exactly when has_more
    std::optional<std::string> continuation_hint;  // present exactly when has_more
};

// One page of `text`: the window, or `fallback_limit` characters from the start when there is none. Never fails;
// an offset past the end gives an empty page.
CharPage paginate_chars(std::string_view text, std::optional<CharWindow> window, std::uint64_t fallback_limit);

}  // namespace lumora
