/*
 * Replaces a tool result whose joined text passes the size bound with one cut text part followed
 * by its pictures, and leaves a shorter result untouched.
 */
#include "chat/tooling/tool_result_bound_middleware.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "tools/tool_result_bound.h"

namespace lumora::chat {

void ToolResultBound::transform_tool_result(const orvane::RunId&, const orvane::StepId&, std::string_view name,
                                            const core::Json&, orvane::ToolOutput& output) {
    const std::string text = orvane::join_tool_result_text(output.content);
    if (!tools::exceeds_tool_result_bound(text)) return;
    // The cut text goes in first as a single part, so several text parts become one and any
    // picture that stood between them now follows it.
    std::vector<orvane::ToolResultPart> kept;
    kept.emplace_back(orvane::TextPart{tools::cut_tool_result(text, text.size(), fmt::format("the tool {}", name),
                                                              fmt::format("la herramienta {}", name))});
    // Pictures are not text: they stay as they are.
    for (auto& part : output.content)
        if (std::holds_alternative<orvane::ImagePart>(part)) kept.push_back(std::move(part));
    output.content = std::move(kept);
    // `text` is its own string, so the old size can still be logged after the content was
    // replaced.
    log::info("chat_orvane", fmt::format("tool result of {} cut from {} bytes to the bound of {}", name, text.size(),
                                         tools::kMaxToolResultBytes));
}

}  // namespace lumora::chat
