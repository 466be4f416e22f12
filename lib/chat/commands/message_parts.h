// The parts of a stored assistant answer, so the page can render it again: the reasoning, each engine step's text,
// the tool calls made in each step, and the separators between steps; and the tags by which images and videos
// generated during the run are written into the stored answer text.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"

namespace lumora::chat {

// Reasoning part, then per step i: its trimmed text (when not blank), its tool calls, and {"type":"step-start",
// "iteration":i} between two steps; tool calls of later iterations follow the last step in iteration order.
// Entries are ToolCallEntry objects; their "iteration" (a whole number, else 0) places them; negative ones are
// placed nowhere.
std::vector<core::Json> build_message_parts(const std::vector<std::string>& text_segments,
                                            const std::vector<core::Json>& tool_entries,
                                            const std::optional<std::string>& reasoning);

// One {"type":"tool-call", …} part with camelCase keys, placed under `iteration`.
core::Json tool_call_part(std::int64_t iteration, const core::Json& entry);

// & " < > replaced by their entities, in this order.
std::string escape_html_attr(std::string_view text);

// "\n\n<generated-image path=\"…\" alt=\"Imagen generada\"/>" per image, then the same per video
// ("generated-video", "Video generado").
std::string generated_media_suffix(const std::vector<std::string>& images, const std::vector<std::string>& videos);

// The parts of an answer followed by one text part holding the trimmed media suffix, when it is not blank.
std::vector<core::Json> answer_parts(const std::vector<std::string>& text_segments,
                                     const std::vector<core::Json>& tool_entries,
                                     const std::optional<std::string>& reasoning, std::string_view media_suffix);

}  // namespace lumora::chat
