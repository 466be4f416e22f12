#include "commands/file_commands_support.h"

#include "commands/command_registry.h"

namespace lumora::commands::file_support {

const core::json::Record<PathArgs>& json_record(core::json::Tag<PathArgs>) {
    static const core::json::Record<PathArgs> record("PathArgs", core::json::field("path", &PathArgs::path));
    return record;
}

const core::json::Record<FilePathArgs>& json_record(core::json::Tag<FilePathArgs>) {
    static const core::json::Record<FilePathArgs> record("FilePathArgs",
                                                         core::json::field("filePath", &FilePathArgs::file_path));
    return record;
}

std::expected<store::DbPool*, std::string> database(CommandContext& context, std::string_view command) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("db", command));
    return context.db;
}

files::DesktopOpener& opener(CommandContext& context) {
    return context.opener != nullptr ? *context.opener : files::system_desktop_opener();
}

std::optional<std::string> home_folder(const CommandContext& context) { return environment_variable(context, "HOME"); }

std::expected<std::filesystem::path, std::string> page_path(CommandContext& context, std::string_view text) {
    if (!context.path_policy) return std::filesystem::path(std::string(text));
    auto resolved = context.path_policy->resolve(text);
    if (!resolved) return std::unexpected(resolved.error().message());
    return *resolved;
}

}  // namespace lumora::commands::file_support
