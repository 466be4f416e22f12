// The quoted "debug" form of a text used in log lines and error texts: the text between double quotes with
// `\"`, `\\`, `\n`, `\r`, `\t` and `\0` escaped, every other control, format, separator (other than the plain
// space), private-use or unassigned character and every combining mark written as `\u{1b}` (lower-case hex, no
// leading zeros), and each byte that is not valid UTF-8 written as `\xFF`. Other characters, non-ASCII letters
// included, are kept as they are.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace core {

std::string debug_quote(std::string_view text);
// Texts convert to both string_view and path; these pick the text form.
inline std::string debug_quote(const std::string& text) { return debug_quote(std::string_view(text)); }
inline std::string debug_quote(const char* text) { return debug_quote(std::string_view(text)); }

// The path's bytes in the same form.
std::string debug_quote(const std::filesystem::path& path);

// The text kept on one line for a prompt or a title, otherwise as it stands: line breaks, tabs and other
// controls, format characters (the direction marks and overrides among them) and line or paragraph separators
// are written as escapes (`\n`, `\u{202e}`), bytes that are not valid UTF-8 as `\xFF`; no quotes are added.
std::string one_line(std::string_view text);

}  // namespace core
