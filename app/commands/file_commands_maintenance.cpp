// The storage settings' clean-up and statistics: forgetting every indexed file, dropping every embedding, the full
// reset, and the sizes and counts of the stored data. Clearing holds the background indexing still and refuses when
// it does not stop in time (see files/index_clearing.h).
#include <fmt/format.h>

#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "commands/file_commands_support.h"
#include "config/app_config_file.h"
#include "core/event_sink.h"
#include "core/json/json_value.h"
#include "files/data_reset.h"
#include "files/index_clearing.h"
#include "files/storage_stats.h"
#include "log/logger.h"
#include "store/view_manager.h"

namespace lumora::commands {

namespace {

// Clears stored data at several depths and reports statistics about it. A command first resolves
// the database through file_support and answers the error text when that fails. The three broad
// clears then construct an IndexingPause and go on only when it reports idle; the folder clean-up
// takes no pause. Where the configuration changes too, the database is emptied first and the
// configuration saved afterwards, so a failed save is answered as an error although the rows are
// already gone.
constexpr std::string_view kModule = "maintenance";

// The event sink is optional: with a null one the event is dropped and the command still succeeds.
void emit(CommandContext& context, std::string_view event, const core::Json& payload) {
    if (context.events != nullptr) context.events->emit(event, payload);
}

// The indexed folders and single files leave the configuration; saved first, then put in force, so memory and
// config.json never disagree.
core::Result<void> forget_indexed_folders(CommandContext& context) {
    // Held from the copy below until the changed configuration is in force, so another holder of
    // this lock cannot make a change in between that the save would overwrite.
    auto guard = context.config_lock.acquire(core::CancellationToken::never());
    if (!guard) return std::unexpected(guard.error());
    // The edits go to a copy: when the save fails, context.config still has its folders.
    config::AppConfig changed = context.config;
    changed.folders.clear();
    changed.individual_files.clear();
    changed.rag.embeddings_ready = false;
    // OneDrive's time alone is reset here; the times of the other services survive, unlike in
    // forget_everything_configured.
    changed.integrations.onedrive_last_sync.reset();
    TRY(config::save_app_config(context.folders, changed));
    put_config_in_force(context, std::move(changed));
    return {};
}

// Deletes the files from the index, then the configured folders, then tells the page. A failed
// deletion returns before the configuration is touched.
CommandResult clear_indexed_files(CommandContext& context, const core::Json&) {
    auto db = file_support::database(context, "clear_indexed_files");
    if (!db) return std::unexpected(db.error());
    log::info(kModule, "Clearing all indexed files (preserving chats)");
    // Declared outside the block because the counts are needed after the pause has ended, for the
    // event and the answer.
    files::ClearFilesResult result;
    {
        files::IndexingPause pause(context.indexing, context.indexing_stop_limit);
        // The constructor can come back with indexing still running, so this check has to precede
        // the first deletion.
        if (!pause.idle()) return std::unexpected(std::string(files::kIndexingStillRunning));
        auto cleared = files::delete_indexed_files(**db, {}, context.removals.get());
        if (!cleared) return error_text(cleared.error());
        result = *cleared;
        // Still inside the pause: were the folders forgotten after it, indexing could start again
        // from the old list and refill the index.
        if (auto saved = forget_indexed_folders(context); !saved) {
            // The log gets the whole error chain, the page just the message.
            log::error(kModule, fmt::format("Failed to save the configuration after clearing: {}", saved.error().chain()));
            return std::unexpected(
                fmt::format("Se borró el índice, pero no se pudo guardar la configuración: {}", saved.error().message()));
        }
        log::write("INFO", kModule, "Indexed files cleared",
                   core::Json{{"files_deleted", result.files_deleted}, {"embeddings_deleted", result.embeddings_deleted}});
    }
    const core::Json payload{{"files_deleted", result.files_deleted}, {"embeddings_deleted", result.embeddings_deleted}};
    emit(context, "indexed-files-cleared", payload);
    return payload;
}

// The event wraps the count and the answer is the bare number: 120 deleted embeddings emit
// {"deleted_count": 120} and answer 120.
CommandResult clear_all_embeddings(CommandContext& context, const core::Json&) {
    auto db = file_support::database(context, "clear_all_embeddings");
    if (!db) return std::unexpected(db.error());
    log::info(kModule, "Clearing all embeddings (including integrations)");
    std::int64_t count = 0;
    {
        files::IndexingPause pause(context.indexing, context.indexing_stop_limit);
        if (!pause.idle()) return std::unexpected(std::string(files::kIndexingStillRunning));
        auto cleared = files::delete_all_embeddings(**db, {}, context.removals.get());
        if (!cleared) return error_text(cleared.error());
        count = *cleared;
    }
    emit(context, "embeddings-cleared", core::Json{{"deleted_count", count}});
    return core::Json(count);
}

// The configuration of an emptied program: no folders or single files, no synchronisation times, embeddings not
// ready. Saved first, then put in force.
core::Result<void> forget_everything_configured(CommandContext& context) {
    // Same order as in forget_indexed_folders: lock, copy, change, save, put in force.
    auto guard = context.config_lock.acquire(core::CancellationToken::never());
    if (!guard) return std::unexpected(guard.error());
    config::AppConfig changed = context.config;
    changed.folders.clear();
    changed.individual_files.clear();
    auto& integrations = changed.integrations;
    // The loop goes over addresses so that reset() reaches the members of `changed` itself. A
    // synchronisation time added to the configuration later has to be listed here too, or it
    // outlives the full reset.
    for (auto* time : {&integrations.onedrive_last_sync, &integrations.sharepoint_last_sync,
                       &integrations.teams_last_sync, &integrations.outlook_last_sync, &integrations.onenote_last_sync,
                       &integrations.calendar_last_sync}) {
        time->reset();
    }
    changed.rag.embeddings_ready = false;
    TRY(config::save_app_config(context.folders, changed));
    put_config_in_force(context, std::move(changed));
    return {};
}

// Adapts the shared reset to the signature the command table expects; the unused JSON stays out of
// file_support's function.
CommandResult clear_all_data(CommandContext& context, const core::Json&) {
    return file_support::clear_all_application_data(context);
}

// Takes no pause, so figures read while indexing runs can be outdated by the time they are shown.
CommandResult storage_stats(CommandContext& context, const core::Json&) {
    auto db = file_support::database(context, "get_storage_stats");
    if (!db) return std::unexpected(db.error());
    auto dir = context.folders.app_data_dir();
    if (!dir) return std::unexpected(fmt::format("Failed to get data directory: {}", dir.error().message()));
    auto stats = files::storage_stats(**db, *dir);
    if (!stats) return error_text(stats.error());
    // `*stats` is not a plain local name, so without std::move the result would be copied.
    return std::move(*stats);
}

struct CleanupFolderArgs {
    std::string folder_path;
};
// Built on the first call and returned by reference for the rest of the program. It maps the
// page's `folderPath` key to folder_path.
const core::json::Record<CleanupFolderArgs>& json_record(core::json::Tag<CleanupFolderArgs>) {
    static const core::json::Record<CleanupFolderArgs> record(
        "CleanupFolderArgs", core::json::field("folderPath", &CleanupFolderArgs::folder_path));
    return record;
}

CommandResult cleanup_folder_data(CommandContext& context, const CleanupFolderArgs& args) {
    auto db = file_support::database(context, "cleanup_folder_data");
    if (!db) return std::unexpected(db.error());
    auto deleted = files::delete_folder_files(**db, args.folder_path);
    if (!deleted) return error_text(deleted.error());
    // With nothing deleted the answer is 0 and no event goes out, so listeners hear of actual
    // removals only.
    if (*deleted > 0)
        emit(context, "folders-cleanup-completed",
             core::Json{{"removed_folders", core::Json::array({args.folder_path})}, {"deleted_count", *deleted}});
    return core::Json(*deleted);
}

}  // namespace

// "Restablecer aplicación" (and the uninstall's reset): the page restarts the program afterwards, so the background
// work held still here is not resumed by this process.
CommandResult file_support::clear_all_application_data(CommandContext& context) {
    auto db = file_support::database(context, "clear_all_data");
    if (!db) return std::unexpected(db.error());
    log::info(kModule, "Clearing ALL application data (full reset)");
    // There is no inner block here: the pause covers both the database reset and the saving of the
    // configuration.
    files::IndexingPause pause(context.indexing, context.indexing_stop_limit);
    if (!pause.idle()) return std::unexpected(std::string(files::kIndexingStillRunning));
    auto tables = files::reset_database(**db, context.view_manager.get());
    if (!tables) return error_text(tables.error());
    if (auto saved = forget_everything_configured(context); !saved) {
        log::error(kModule, fmt::format("Failed to save config: {}", saved.error().chain()));
        return std::unexpected(fmt::format("Failed to save config: {}", saved.error().message()));
    }
    log::info(kModule, fmt::format("All application data cleared successfully ({} tables)", *tables));
    // Success answers an empty JSON value; the number of tables goes to the log alone.
    return core::Json();
}

// The names are what callers use and can differ from the functions, as get_storage_stats does from
// storage_stats. The last call adds the re-embedding command, so one call registers both groups.
void register_file_maintenance_commands(CommandTable& table) {
    table.add("clear_indexed_files", RunMode::TaskWithoutArguments, clear_indexed_files);
    table.add("clear_all_embeddings", RunMode::TaskWithoutArguments, clear_all_embeddings);
    table.add("clear_all_data", RunMode::TaskWithoutArguments, clear_all_data);
    table.add("get_storage_stats", RunMode::TaskWithoutArguments, storage_stats);
    table.add_with_args<CleanupFolderArgs>("cleanup_folder_data", RunMode::Task, cleanup_folder_data);
    register_file_reembed_command(table);
}

}  // namespace lumora::commands
