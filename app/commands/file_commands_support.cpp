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

std::shared_ptr<paths::PathPolicy> command_path_policy(const std::filesystem::path& product_dir,
                                                       const std::filesystem::path& home, core::AsyncMutex& config_lock,
                                                       const config::AppConfig& config) {
    paths::PathRoots roots;
    roots.home = home;
    roots.protected_folders = {product_dir};
    roots.output_folders = {product_dir / "generated_images", product_dir / "generated_videos",
                            product_dir / "chat_paste_cache"};
    roots.configured_folders = [&config_lock, &config] {
        std::vector<std::filesystem::path> out;
        auto guard = config_lock.acquire(core::CancellationToken::never());
        if (!guard) return out;
        for (const auto& folder : config.folders) out.emplace_back(folder.path);
        for (const auto& file : config.individual_files) out.emplace_back(file);
        return out;
    };
    return std::make_shared<paths::PathPolicy>(std::move(roots));
}

}  // namespace lumora::commands::file_support
