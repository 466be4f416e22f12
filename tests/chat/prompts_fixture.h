// Helpers of the prompt, skill and attachment tests: a prompts folder whose every file holds only its own name
// (so a rendered system prompt shows which files went in, in which order), rendering what a built agent would
// send as its system prompt, and reading the session log.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fs/file_text_cache.h"
#include "orvane/conversation.h"

namespace prompts {

// Every mandatory prompt file and every guidance file, each holding "<relative/name.txt>".
std::vector<std::string> fixture_prompt_files();
// Writes fixture_prompt_files() under `folder`, plus the optional ones (banners, catalogue header and footer,
// blocked-tool reason) with the same content.
void write_fixture_prompts(const std::filesystem::path& folder);
// "<name>" — the content of a fixture file.
std::string marker(std::string_view name);

// Builds the agent and renders the system prompt of a request that offers `tools`; the build error otherwise.
core::Result<std::string> render_system_prompt(orvane::AgentBuilder builder, const std::vector<std::string>& tools);

// The text of every session log file written so far in this test process.
std::string session_log_text();

// A hand-driven clock of the prompt file caches while it lives: a test that changes a prompt file calls `next_message`
// to read as a message sent after the recheck interval would.
class PromptFileClock {
public:
    PromptFileClock() {
        core::set_prompt_files_clock([this] { return now_; });
    }
    ~PromptFileClock() { core::set_prompt_files_clock(nullptr); }
    PromptFileClock(const PromptFileClock&) = delete;
    PromptFileClock& operator=(const PromptFileClock&) = delete;

    void next_message() { now_ += core::PROMPT_FILE_RECHECK; }

private:
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
};

}  // namespace prompts
