// The bound on what one tool call puts into the conversation: every result that reaches the model (the program's
// own tools, the sub-agents' answers, external servers) is kept to its first kMaxToolResultBytes bytes and ends in
// a note of what was left out. The result is stored with the thread and sent again with every later request of
// it, so an unbounded answer would grow both for good.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora::tools {

inline constexpr std::size_t kMaxToolResultBytes = 50'000;

// Room for the note itself: a text cut once already (by the external servers' reader, which says how many items
// the server sent) is not cut again.
inline constexpr std::size_t kToolResultNoteBytes = 512;

// Whether `text` is longer than the bound allows, its note included.
bool exceeds_tool_result_bound(std::string_view text);

// The first kMaxToolResultBytes of `text` (whole characters), then the note, in English and Spanish:
// "\n\n... [output truncated at 50000 bytes: <who> sent N bytes<detail> / resultado recortado a 50000 bytes: <quién>
// envió N bytes<detalle>]". `total` is the whole size the source sent; `detail` / `detalle` may be empty.
std::string cut_tool_result(std::string_view text, std::size_t total, std::string_view who, std::string_view quien,
                            std::string_view detail = {}, std::string_view detalle = {});

}  // namespace lumora::tools
