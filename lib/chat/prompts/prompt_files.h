// Where the chat's installed texts are (prompt files, tool guidance, skills) and how one of them is read.
//
// The resources folder is recorded once at start-up (the shell knows it from its Folders value); until then, and
// in tests that do not record one, it is "../share/lumora" beside the running program. No build-time source
// folder is ever consulted: a folder planted at such a path could replace the whole system prompt.
// Prompt texts are kept in memory and read from disk again only when the file changed. A file is looked at (one
// stat) at most once per core::PROMPT_FILE_RECHECK, so a turn normally touches no prompt file at all and an
// edited file counts from the first message after that interval.
//
// Thread-safety: `record_resources_dir` is meant for start-up; the slot is write-once and guarded, so every
// function here may be called from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace lumora::chat {

enum class PromptFileError {
    Unreadable,  // "failed to read prompt file {}: {}" (path, reason)
};

// Records the installed resources folder. Only the first call with a non-empty path counts; it returns false
// when a folder was already recorded (or the path is empty).
bool record_resources_dir(std::filesystem::path folder);
// The recorded resources folder, else the one beside the running program (empty when neither is known).
std::filesystem::path resources_dir();
// resources_dir() / "prompts".
std::filesystem::path prompts_dir();
// resources_dir() / "skills".
std::filesystem::path skills_dir();

// The user's home folder: HOME when set and not empty, else the password database's entry; empty when unknown.
std::string user_home_dir();

// Largest prompt file read; every prompt of ours is a few KiB, so a bigger file is a mistake, not a prompt.
inline constexpr std::size_t MAX_PROMPT_FILE_BYTES = 1 << 20;

// The whole file as text. Fails (PromptFileError::Unreadable, "failed to read prompt file {path}: {reason}") when
// it is missing, unreadable, larger than `max_bytes` or not valid UTF-8.
core::Result<std::string> read_prompt_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = MAX_PROMPT_FILE_BYTES);

}  // namespace lumora::chat
