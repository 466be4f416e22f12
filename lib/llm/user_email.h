// The signed-in user's e-mail as the first-run marker `.user_email` of the configuration folder holds it, for the
// "X-User-Email" header of requests relayed through the organisation's back end.
//
// Thread-safety: reads the file on every call; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumora::llm {

// The file's text without surrounding white space (an empty text too); absent when the path is empty, the file
// is missing or unreadable, or the text holds a line break or another control character (it could not travel in
// a header).
std::optional<std::string> read_user_email(const std::filesystem::path& file);

}  // namespace lumora::llm
