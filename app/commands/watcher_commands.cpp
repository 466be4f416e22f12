// The folder-watcher commands (start, stop and list the watchers) and the clean-up of indexed files that are no
// longer on disk. The logic lives in lib/watch.
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "pipeline/pipeline_host.h"
#include "watch/deleted_files_cleanup.h"
#include "watch/watcher_registry.h"

namespace lumora::commands {

namespace {

struct FolderPathArgs {
    std::string folder_path;
};
const core::json::Record<FolderPathArgs>& json_record(core::json::Tag<FolderPathArgs>) {
    static const core::json::Record<FolderPathArgs> record("FolderPathArgs",
                                                           core::json::field("folderPath", &FolderPathArgs::folder_path));
    return record;
}

CommandResult start_file_watcher(CommandContext& context, const FolderPathArgs& args) {
    if (context.watchers == nullptr) return std::unexpected(state_not_managed("watchers", "start_file_watcher"));
    auto started = context.watchers->start(args.folder_path);
    // Whatever changed while the folder was not watched reaches no queue: a run walks it, once the watch is armed
    // (or, when it could not be, because nothing else will look).
    if (context.pipeline) {
        context.pipeline->pending_changes()->request_full_walk(args.folder_path);
        (void)context.pipeline->start_in_background(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Command);
    }
    if (!started) return std::unexpected(started.error().message());
    return core::Json(nullptr);
}

CommandResult stop_file_watcher(CommandContext& context, const FolderPathArgs& args) {
    if (context.watchers == nullptr) return std::unexpected(state_not_managed("watchers", "stop_file_watcher"));
    context.watchers->stop(args.folder_path);
    return core::Json(nullptr);
}

CommandResult get_active_watchers(CommandContext& context, const core::Json&) {
    if (context.watchers == nullptr) return std::unexpected(state_not_managed("watchers", "get_active_watchers"));
    core::Json out = core::Json::array();
    for (auto& folder : context.watchers->active()) out.push_back(std::move(folder));
    return out;
}

// Every started folder with how much of it is watched: the files screen tells the user of a folder watched in part.
CommandResult get_watcher_states(CommandContext& context, const core::Json&) {
    if (context.watchers == nullptr) return std::unexpected(state_not_managed("watchers", "get_watcher_states"));
    core::Json out = core::Json::array();
    for (const auto& state : context.watchers->states()) {
        core::Json entry = core::Json::object();
        entry["folder"] = state.folder;
        entry["watching"] = state.watching;
        entry["available"] = state.available;
        entry["complete"] = state.coverage.complete;
        entry["unwatched_folders"] = static_cast<std::uint64_t>(state.coverage.unwatched_folders);
        core::Json examples = core::Json::array();
        for (const auto& path : state.coverage.examples) examples.push_back(path.string());
        entry["examples"] = std::move(examples);
        entry["reason"] = state.coverage.reason;
        entry["limit_reached"] = state.coverage.limit_reached;
        entry["away_mounts"] = state.away_mounts;
        out.push_back(std::move(entry));
    }
    return out;
}

CommandResult cleanup_deleted_files(CommandContext& context, const core::Json&) {
    if (context.db == nullptr) return std::unexpected(state_not_managed("db", "cleanup_deleted_files"));
    const auto folders = read_config(context, [](const config::AppConfig& config) {
        std::vector<std::string> paths;
        for (const auto& folder : config.folders) paths.push_back(folder.path);
        return paths;
    });
    auto deleted = watch::cleanup_deleted_files(*context.db, folders);
    if (!deleted) return std::unexpected(deleted.error().message());
    return core::Json(*deleted);
}

}  // namespace

void register_watcher_commands(CommandTable& table) {
    table.add_with_args<FolderPathArgs>("start_file_watcher", RunMode::Task, start_file_watcher);
    table.add_with_args<FolderPathArgs>("stop_file_watcher", RunMode::Task, stop_file_watcher);
    table.add("get_active_watchers", RunMode::TaskWithoutArguments, get_active_watchers);
    table.add("get_watcher_states", RunMode::TaskWithoutArguments, get_watcher_states);
    table.add("cleanup_deleted_files", RunMode::TaskWithoutArguments, cleanup_deleted_files);
}

}  // namespace lumora::commands
