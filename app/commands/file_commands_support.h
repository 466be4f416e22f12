// What the file command handlers share: the database handle or its "state not managed" answer, the desktop
// opener, the user's home folder, and the one door every path from the page goes through before it is read,
// written or opened.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/command_context.h"
#include "files/desktop_opener.h"
#include "paths/path_policy.h"

namespace lumora::commands::file_support {

// {path} and {filePath}, the argument records of most file commands.
struct PathArgs {
    std::string path;
};
const core::json::Record<PathArgs>& json_record(core::json::Tag<PathArgs>);
struct FilePathArgs {
    std::string file_path;
};
const core::json::Record<FilePathArgs>& json_record(core::json::Tag<FilePathArgs>);

// The pool, or the "state not managed" answer of `command`.
std::expected<store::DbPool*, std::string> database(CommandContext& context, std::string_view command);

files::DesktopOpener& opener(CommandContext& context);

// $HOME of the context's environment.
std::optional<std::string> home_folder(const CommandContext& context);

// A path the page sent ("~/" expanded), as the path policy resolves it: its real path inside the user's folders,
// the folders chosen in a dialog or the program's output folders; refused with the policy's Spanish text otherwise.
std::expected<std::filesystem::path, std::string> page_path(CommandContext& context, std::string_view text);

// The file the page names, opened once for reading; readers read from its descriptor and never open the name
// again. Through the path policy (paths::PathPolicy::open_for_reading, its refusals in its Spanish texts); where
// no policy is set, the same checks with every folder allowed but the program's data folder.
core::Result<paths::OpenedFile> open_page_file(CommandContext& context, std::string_view text);

// The page's text for a file that could not be opened: a refusal (outside the allowed folders, the program's
// data, not a regular file, …) as it reads; a missing or unreadable file as the command's `prefix` followed by
// the system's text ("No such file or directory (os error 2)") or the failure's text.
std::string open_failure_text(const core::Error& error, std::string_view prefix = {});

// The full reset: every table emptied (the schema kept whole), the configured folders, single files and
// synchronisation times forgotten; null, or the error text the page sees. Shared by clear_all_data and the uninstall.
std::expected<core::Json, std::string> clear_all_application_data(CommandContext& context);

}  // namespace lumora::commands::file_support

namespace lumora::commands {
class CommandTable;
// `regenerate_file_embeddings`, registered with the maintenance commands.
void register_file_reembed_command(CommandTable& table);
}  // namespace lumora::commands
