// Tool guidance prompts: per-family usage notes (Office documents, media, shell, sub-agents, Microsoft 365,
// web, scheduler) registered on the agent builder as tool-triggered parts, so a model request carries a family's
// guidance only while one of its tools is offered. Every file is read on every registration, whether or not the
// run will offer its tools: a missing file fails the build of every run.
//
// Thread-safety: constants and a function over its arguments; safe from any thread.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string_view>

#include "orvane/conversation.h"

namespace lumora::chat {

struct ToolPromptFile {
    std::string_view file;  // relative to the prompts folder
    std::span<const std::string_view> tools;
};

// The seventeen rows, in registration order.
std::span<const ToolPromptFile> tool_prompt_files();

// Registers every row of tool_prompt_files() on `builder` (read errors are recorded on the builder).
void add_tool_guidance_prompts(orvane::AgentBuilder& builder, const std::filesystem::path& prompts);

}  // namespace lumora::chat
