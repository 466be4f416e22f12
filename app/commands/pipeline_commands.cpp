// The pipeline commands (start, cancel, status, running, reset of one integration's run) and the OneDrive
// synchronisation settings (read, replace with the clean-up of dropped folders, list the stored OneDrive files).
// The run itself is lib/pipeline's.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "log/logger.h"
#include "sync/m365/onedrive_provider.h"
#include "pipeline/pipeline_host.h"
#include "pipeline/pipeline_run_task.h"
#include "store/desktop_rows.h"
#include "store/embedding_rows.h"

namespace lumora::commands {

namespace {

// Connects the pipeline and OneDrive settings commands to the pipeline host, the configuration and
// the database. The pipeline handlers turn the integration text into a kind and pass it to the
// host or its coordinator, which keep the state of the runs; nothing is remembered here. The
// settings update works in a fixed order: save the new configuration, compare the old folder ids
// with the new ones, then remove the stored files of dropped folders. The file listing reads the
// database directly and answers with an array even when nothing can be read.
constexpr std::string_view not_initialized = "Pipeline not initialized";

// The text is kept raw here and parsed in each handler, so an unknown name produces that parser's
// error and not a failure while reading the arguments.
struct IntegrationArgs {
    std::string integration;
};
const core::json::Record<IntegrationArgs>& json_record(core::json::Tag<IntegrationArgs>) {
    static const core::json::Record<IntegrationArgs> record(
        "IntegrationArgs", core::json::field("integration", &IntegrationArgs::integration));
    return record;
}

// Without a name, the question covers all the integrations that pipeline_is_running lists.
struct OptionalIntegrationArgs {
    std::optional<std::string> integration;
};
const core::json::Record<OptionalIntegrationArgs>& json_record(core::json::Tag<OptionalIntegrationArgs>) {
    static const core::json::Record<OptionalIntegrationArgs> record(
        "OptionalIntegrationArgs", core::json::field("integration", &OptionalIntegrationArgs::integration));
    return record;
}

// Carries the whole configuration section, not a change to it: the update replaces the stored
// section with this value, so callers must send every setting they want to keep.
struct OneDriveConfigArgs {
    config::OneDriveSyncConfig config;
};
const core::json::Record<OneDriveConfigArgs>& json_record(core::json::Tag<OneDriveConfigArgs>) {
    static const core::json::Record<OneDriveConfigArgs> record(
        "OneDriveConfigArgs", core::json::field("config", &OneDriveConfigArgs::config));
    return record;
}

// The name is parsed before the pipeline is looked for, so an unknown integration is reported as
// such even when no pipeline exists. For files, the full walk must be requested before run_asked,
// so that the run started or joined by this call finds the request waiting.
CommandResult pipeline_start(CommandContext& context, const IntegrationArgs& args) {
    auto integration = pipeline::parse_integration_arg(args.integration);
    if (!integration) return error_text(integration.error());
    // Without the search model the run still stores and keyword-indexes; its items are embedded once it is there.
    if (!context.pipeline) return std::unexpected(std::string(not_initialized));
    // The user asks for the index to equal the folders: changes the watchers did not see are found by walking.
    if (*integration == sync::IntegrationKind::Files) context.pipeline->pending_changes()->request_full_walk_of_all();
    // Beside a files run in flight, the folders are walked by that run and the answer comes once they are.
    auto outcome = context.pipeline->run_asked(*integration, pipeline::PipelineTrigger::Command);
    if (outcome) return std::move(*outcome);
    // Two outcomes get fixed texts of their own; everything else is reported as a failure with the
    // pipeline's message. This text repeats the name as the caller wrote it, not the display name.
    if (outcome.error().is(pipeline::PipelineError::AlreadyRunning)) {
        return std::unexpected(fmt::format("Pipeline for '{}' is already running", args.integration));
    }
    if (outcome.error().is(pipeline::PipelineError::Cancelled)) return std::unexpected("Pipeline cancelled");
    return std::unexpected(fmt::format("Pipeline failed: {}", outcome.error().message()));
}

CommandResult pipeline_cancel(CommandContext& context, const IntegrationArgs& args) {
    auto integration = pipeline::parse_integration_arg(args.integration);
    if (!integration) return error_text(integration.error());
    log::info("pipeline_commands", fmt::format("Cancelling pipeline for {}", args.integration));
    if (!context.pipeline) return std::unexpected(std::string(not_initialized));
    // A false answer is reported as the integration not running, so cancelling an idle integration
    // is an error for the caller and not a silent success.
    if (!context.pipeline->coordinator().cancel(*integration)) {
        return std::unexpected(fmt::format(
            "Failed to cancel: {}",
            pipeline::make_pipeline_error(pipeline::PipelineError::IntegrationNotRunning,
                                          sync::integration_display(*integration))
                .message()));
    }
    // Null means the coordinator accepted the cancel. This handler does not wait for the run to
    // end; pipeline_is_running tells when it has.
    return core::Json(nullptr);
}

// A status query changes nothing: it formats what the coordinator holds for this one integration.
CommandResult pipeline_get_status(CommandContext& context, const IntegrationArgs& args) {
    auto integration = pipeline::parse_integration_arg(args.integration);
    if (!integration) return error_text(integration.error());
    if (!context.pipeline) return std::unexpected(std::string(not_initialized));
    return pipeline::pipeline_status_response(context.pipeline->coordinator(), *integration);
}

// A missing pipeline means that nothing runs, so the answer is false and not the error the other
// pipeline commands give. That check comes before the parsing, so without a pipeline even an
// unknown name gets false.
CommandResult pipeline_is_running(CommandContext& context, const OptionalIntegrationArgs& args) {
    if (!context.pipeline) return core::Json(false);
    std::optional<sync::IntegrationKind> integration;
    if (args.integration) {
        auto parsed = pipeline::parse_integration_arg(*args.integration);
        if (!parsed) return error_text(parsed.error());
        integration = *parsed;
    }
    auto& coordinator = context.pipeline->coordinator();
    if (integration) return core::Json(coordinator.is_running(*integration));
    // Stops at the first running kind. The list is written out by hand: a new integration kind has
    // to be added here, or its runs go unnoticed when no name is given.
    for (const auto kind : {sync::IntegrationKind::Email, sync::IntegrationKind::Teams, sync::IntegrationKind::OneNote,
                            sync::IntegrationKind::OneDrive, sync::IntegrationKind::Files}) {
        if (coordinator.is_running(kind)) return core::Json(true);
    }
    return core::Json(false);
}

// Touches only the coordinator's tracker for this integration. It does not request a cancel;
// pipeline_cancel does that.
CommandResult pipeline_reset(CommandContext& context, const IntegrationArgs& args) {
    auto integration = pipeline::parse_integration_arg(args.integration);
    if (!integration) return error_text(integration.error());
    if (!context.pipeline) return std::unexpected(std::string(not_initialized));
    context.pipeline->coordinator().reset_tracker(*integration);
    return core::Json(nullptr);
}

CommandResult onedrive_get_sync_config(CommandContext& context, const core::Json&) {
    // The lambda's return type is deduced without a reference, so it yields a copy of the section
    // and not a reference into the live configuration.
    return core::json::record_to_json(
        read_config(context, [](const config::AppConfig& c) { return c.integrations.onedrive_sync; }));
}

// Being a set, the result ignores order and repeated ids: folders listed as B, A, B and as A, B
// compare equal. Only ids count, so a folder whose other fields changed is still the same folder.
std::set<std::string> folder_ids(const config::OneDriveSyncConfig& config) {
    std::set<std::string> ids;
    for (const auto& folder : config.synced_folders) ids.insert(folder.id);
    return ids;
}

// For example, with old folders A and B and new folders B and C, the sets differ and removed holds
// only A. If C is merely added, removed is empty and the success message about cleaned-up data is
// left out.
CommandResult onedrive_update_sync_config(CommandContext& context, const OneDriveConfigArgs& args) {
    constexpr std::string_view module = "onedrive";
    log::info(module, fmt::format("Updating onedrive sync config: {}", core::json::record_to_json(args.config).dump()));
    config::OneDriveSyncConfig old_config;
    // The settings are put in force only once saved, so memory and file never disagree.
    auto changed = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<void> {
            // The old section is read from the same copy that is being changed, just before it is
            // overwritten, so the later comparison uses exactly the value this update replaces.
            old_config = copy.integrations.onedrive_sync;
            copy.integrations.onedrive_sync = args.config;
            return {};
        },
        "{}");
    if (!changed) return std::unexpected(std::move(changed.error()));
    const auto old_ids = folder_ids(old_config);
    const auto new_ids = folder_ids(args.config);
    // Other settings may have changed and are saved by now; with the same folder ids there is no
    // stored data to clean up, and no database is needed.
    if (old_ids == new_ids) return core::Json(nullptr);
    // Reached only after the save, so this error concerns the clean-up alone: the new settings are
    // already in force.
    if (context.db == nullptr) return std::unexpected(state_not_managed("pool", "onedrive_update_sync_config"));
    std::vector<config::OneDriveSyncedFolder> removed;
    // Iterates over the old folders and not over the set of ids, because the removal takes the
    // complete folder entries.
    for (const auto& folder : old_config.synced_folders) {
        if (!new_ids.contains(folder.id)) removed.push_back(folder);
    }
    // Fenced off from the runs in flight before their files go, so none of them stores a file of it again.
    // Best-effort: a failure leaves the files to the next OneDrive run, which reports them Deleted.
    if (auto gone = sync::take_out_drive_folders(*context.db, removed, args.config); !gone) {
        log::warn(module, fmt::format("Could not remove the files of {} removed folders: {}", removed.size(),
                                      gone.error().message()));
    } else if (!removed.empty()) {
        log::info(module, fmt::format("Cleaned up data for {} removed folders", removed.size()));
    }
    log::info(module, "Synced folders changed, clearing delta token for full resync");
    return core::Json(nullptr);
}

// Every key is present in each object: an absent value becomes null instead of being left out, so
// a reader can rely on a fixed shape.
core::Json onedrive_file_json(const store::OneDriveFileRow& row) {
    core::Json object = core::Json::object();
    auto optional = [](const std::optional<std::string>& value) { return value ? core::Json(*value) : core::Json(nullptr); };
    object["rowid"] = row.rowid;
    object["remote_id"] = row.remote_id;
    object["name"] = row.name;
    object["remote_path"] = optional(row.remote_path);
    object["size_bytes"] = row.size_bytes ? core::Json(*row.size_bytes) : core::Json(nullptr);
    object["mime_type"] = optional(row.mime_type);
    object["web_url"] = optional(row.web_url);
    object["parent_folder_id"] = optional(row.parent_folder_id);
    object["modified_at"] = row.modified_at;
    object["text_excerpt"] = optional(row.text_excerpt);
    object["excerpt_method"] = optional(row.excerpt_method);
    // The column is a number; only exactly 1 becomes true. The query turns NULL into 0, so a row
    // without a value comes out as false.
    object["has_embeddings"] = row.has_embeddings == 1;
    return object;
}

// A missing database, a failed acquire and a failed query all lead to the same answer as an empty
// table: an empty array, with 0 in the log line. The caller gets no error from this command.
CommandResult onedrive_get_files(CommandContext& context, const core::Json&) {
    constexpr std::string_view sql =
        "SELECT rowid, remote_id, name, remote_path, size_bytes, mime_type, web_url, parent_folder_id, modified_at, "
        "text_excerpt, excerpt_method, COALESCE(has_embeddings, 0) as has_embeddings FROM onedrive_files "
        "ORDER BY modified_at DESC";
    // Created explicitly as an array, since a default-constructed JSON value is null and would be
    // returned as such if no row were added.
    core::Json files = core::Json::array();
    if (context.db != nullptr) {
        // The connection is held only within this block, so it is released before the log line and
        // the return.
        if (auto connection = context.db->acquire()) {
            auto rows = store::read_rows(**connection, store::OneDriveFileRow::layout(), sql, {}, "onedrive_get_files");
            if (rows) {
                for (const auto& row : *rows) files.push_back(onedrive_file_json(row));
            }
        }
    }
    log::info("onedrive", fmt::format("Fetched {} OneDrive files for frontend", files.size()));
    return files;
}

}  // namespace

// Handlers with an argument struct go through add_with_args; the two registered as
// TaskWithoutArguments take a raw JSON parameter that they leave unnamed and unused.
void register_pipeline_commands(CommandTable& table) {
    table.add_with_args<IntegrationArgs>("pipeline_start", RunMode::Task, pipeline_start);
    table.add_with_args<IntegrationArgs>("pipeline_cancel", RunMode::Task, pipeline_cancel);
    table.add_with_args<IntegrationArgs>("pipeline_get_status", RunMode::Task, pipeline_get_status);
    table.add_with_args<OptionalIntegrationArgs>("pipeline_is_running", RunMode::Task, pipeline_is_running);
    table.add_with_args<IntegrationArgs>("pipeline_reset", RunMode::Task, pipeline_reset);
    table.add("onedrive_get_sync_config", RunMode::TaskWithoutArguments, onedrive_get_sync_config);
    table.add_with_args<OneDriveConfigArgs>("onedrive_update_sync_config", RunMode::Task, onedrive_update_sync_config);
    table.add("onedrive_get_files", RunMode::TaskWithoutArguments, onedrive_get_files);
}

}  // namespace lumora::commands
