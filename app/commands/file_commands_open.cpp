// Handing files and addresses to the desktop, and the small path utilities of the page: open, reveal, preview,
// browser, OneDrive web addresses, home expansion, existence, and the data folders of the storage settings.
#include <fmt/format.h>

#include <system_error>

#include "commands/command_registry.h"
#include "commands/file_commands_support.h"
#include "files/file_records.h"
#include "files/open_actions.h"
#include "log/logger.h"

namespace lumora::commands {

namespace {

using file_support::FilePathArgs;
using file_support::page_path;
using file_support::PathArgs;

// Hands paths and addresses from the page to the desktop's opener and answers small questions
// about paths. A path to be opened, revealed or tested goes through page_path, in some commands
// after home expansion, and the path that comes back is the one used; the data folder and its logs
// folder are the exception. Outcomes without a value pass through `done`. Expanding a path and
// naming the data folders give back text without consulting page_path or the opener.
struct UrlArgs {
    std::string url;
};
// A function-local static is initialised once even when two threads arrive together, so concurrent
// commands can share the record.
const core::json::Record<UrlArgs>& json_record(core::json::Tag<UrlArgs>) {
    static const core::json::Record<UrlArgs> record("UrlArgs", core::json::field("url", &UrlArgs::url));
    return record;
}

struct RemotePathArgs {
    std::string remote_path;
};
// The page sends `remotePath`; the key here has to match that spelling, not the member's.
const core::json::Record<RemotePathArgs>& json_record(core::json::Tag<RemotePathArgs>) {
    static const core::json::Record<RemotePathArgs> record(
        "RemotePathArgs", core::json::field("remotePath", &RemotePathArgs::remote_path));
    return record;
}

// Has to run before page_path, since the file system itself does not know the home prefix.
std::string expanded(CommandContext& context, std::string_view path) {
    return files::expand_home_prefix(path, file_support::home_folder(context));
}

// Success carries no value, so it is answered as JSON null; a failure becomes its error text.
CommandResult done(core::Result<void> outcome) {
    if (!outcome) return error_text(outcome.error());
    return core::Json(nullptr);
}

// The same prefix goes to page_path's refusal and into open_file, so both kinds of failure read
// alike on the page.
CommandResult open_file_in_system(CommandContext& context, const PathArgs& args) {
    auto path = page_path(context, expanded(context, args.path));
    if (!path) return std::unexpected(fmt::format("Failed to open file: {}", path.error()));
    return done(files::open_file(file_support::opener(context), *path, "Failed to open file: "));
}

// Only a page_path refusal gets the prefix here; reveal_file is given none and words its own
// failures.
CommandResult reveal_file_in_system(CommandContext& context, const PathArgs& args) {
    auto path = page_path(context, expanded(context, args.path));
    if (!path) return std::unexpected(fmt::format("Failed to reveal file: {}", path.error()));
    return done(files::reveal_file(file_support::opener(context), *path));
}

// The path is taken as sent, without home expansion, unlike in open_file_in_system.
CommandResult show_native_preview(CommandContext& context, const FilePathArgs& args) {
    auto path = page_path(context, args.file_path);
    if (!path) return std::unexpected(fmt::format("Failed to open file preview: {}", path.error()));
    return done(files::open_file(file_support::opener(context), *path, "Failed to open file preview: "));
}

CommandResult open_path_in_system(CommandContext& context, const PathArgs& args) {
    log::info("maintenance", fmt::format("Opening path in system: {}", args.path));
    // The storage settings open the data folder and its logs folder, which the path policy keeps from everything
    // else; those two folders (and only they) are shown in the file manager.
    if (auto data = context.folders.app_data_dir();
        data && (args.path == data->native() || args.path == (*data / "logs").native())) {
        // The match is on exact text, not on resolved paths. With the data folder at /home/u/app,
        // "/home/u/app/logs" arrives here, while "/home/u/app/logs/" takes the page_path route
        // below. If the data folder cannot be determined, the condition is false and that route is
        // taken too.
        auto opened = file_support::opener(context).open_path(args.path);
        if (!opened) return std::unexpected(fmt::format("Failed to open path: {}", opened.error().message()));
        return core::Json(nullptr);
    }
    auto path = page_path(context, args.path);
    if (!path) return std::unexpected(fmt::format("Failed to open path: {}", path.error()));
    return done(files::open_file(file_support::opener(context), *path, "Failed to open path: "));
}

CommandResult open_url(CommandContext& context, const UrlArgs& args) {
    return done(files::open_url_in_browser(file_support::opener(context), args.url));
}

// Looks the address up through the database and answers it as text; nothing is opened here.
CommandResult onedrive_file_url(CommandContext& context, const RemotePathArgs& args) {
    auto db = file_support::database(context, "get_onedrive_file_url");
    if (!db) return std::unexpected(db.error());
    auto url = files::onedrive_file_url(**db, args.remote_path);
    if (!url) return error_text(url.error());
    return core::Json(std::move(*url));
}

// Pure text work: the answer does not say that the path exists or that page_path would accept it.
CommandResult expand_path(CommandContext& context, const PathArgs& args) {
    return core::Json(expanded(context, args.path));
}

// A refused path, an empty one and a missing file all answer false, so the page cannot tell them
// apart and gets no error.
CommandResult path_exists(CommandContext& context, const PathArgs& args) {
    auto path = page_path(context, expanded(context, args.path));
    if (!path || path->empty()) return core::Json(false);
    // The error_code overload keeps exists() from throwing; when the check itself fails, for
    // example on a parent folder that may not be searched, the answer is false.
    std::error_code ec;
    return core::Json(std::filesystem::exists(*path, ec) && !ec);
}

// Shared by the two folder commands so both word the failure alike; the error is already text, as
// CommandResult needs it.
std::expected<std::filesystem::path, std::string> data_folder(CommandContext& context) {
    auto dir = context.folders.app_data_dir();
    if (!dir) return std::unexpected(fmt::format("Failed to get data directory: {}", dir.error().message()));
    return *dir;
}

CommandResult app_data_path(CommandContext& context, const core::Json&) {
    auto dir = data_folder(context);
    if (!dir) return std::unexpected(dir.error());
    return core::Json(dir->native());
}

// The path is composed, neither created nor checked. It is built like the one open_path_in_system
// compares with, so the page can send this answer back unchanged; a change to one needs the same
// change in the other.
CommandResult logs_path(CommandContext& context, const core::Json&) {
    auto dir = data_folder(context);
    if (!dir) return std::unexpected(dir.error());
    return core::Json((*dir / "logs").native());
}

CommandResult check_consistency(CommandContext&, const core::Json&) {
    return core::Json{{"orphaned_folders", core::Json::array()}, {"deleted_count", 0}};
}

}  // namespace

// Handlers added with add_with_args receive a filled argument struct; the plain ones leave their
// JSON parameter unnamed and unused.
void register_file_open_commands(CommandTable& table) {
    table.add_with_args<FilePathArgs>("show_native_preview", RunMode::Task, show_native_preview);
    table.add_with_args<UrlArgs>("open_url_in_browser", RunMode::Task, open_url);
    table.add_with_args<PathArgs>("open_file_in_system", RunMode::Task, open_file_in_system);
    table.add_with_args<PathArgs>("reveal_file_in_system", RunMode::Task, reveal_file_in_system);
    table.add_with_args<RemotePathArgs>("get_onedrive_file_url", RunMode::Task, onedrive_file_url);
    table.add_with_args<PathArgs>("path_exists", RunMode::Task, path_exists);
    table.add_with_args<PathArgs>("expand_path", RunMode::Task, expand_path);
    table.add("get_app_data_path", RunMode::TaskWithoutArguments, app_data_path);
    table.add("get_logs_path", RunMode::TaskWithoutArguments, logs_path);
    table.add_with_args<PathArgs>("open_path_in_system", RunMode::Task, open_path_in_system);
    table.add("check_consistency", RunMode::TaskWithoutArguments, check_consistency);
}

}  // namespace lumora::commands
