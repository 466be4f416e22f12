#include "commands/file_commands_support.h"

#include <cerrno>

#include "commands/command_registry.h"
#include "core/fs/os_error.h"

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

core::Result<paths::OpenedFile> open_page_file(CommandContext& context, std::string_view text) {
    if (context.path_policy) return context.path_policy->open_for_reading(text);
    if (text.empty()) return core::fail(paths::make_error(paths::PathError::Empty, text));
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(text), ec);
    const std::filesystem::path real = ec ? absolute : std::filesystem::weakly_canonical(absolute, ec);
    if (ec || real.empty()) return core::fail(paths::make_error(paths::PathError::NotFound, text));
    paths::ReadScope scope;
    if (auto own = context.folders.app_data_dir()) {
        scope.protected_folders = {*own};
        scope.allows = [own = *own](const std::filesystem::path& at) {
            std::error_code error;
            const auto folder = std::filesystem::weakly_canonical(own, error);
            return !paths::is_inside(error ? own : folder, at);
        };
    }
    return paths::open_checked(real, scope, text);
}

std::string open_failure_text(const core::Error& error, std::string_view prefix) {
    if (error.is(paths::PathError::NotFound)) return std::string(prefix) + core::os_error(ENOENT).message();
    if (error.is(paths::PathError::Io)) return std::string(prefix) + error.message();
    return error.message();
}

}  // namespace lumora::commands::file_support
