#include "autosync/scheduled_sync.h"

#include "pipeline/pipeline_host.h"
#include "sync/m365/m365_registration.h"

namespace lumora::autosync {

namespace {

sync::IntegrationKind pipeline_kind(IntegrationKind kind) {
    switch (kind) {
        case IntegrationKind::Calendar: return sync::IntegrationKind::Calendar;
        case IntegrationKind::Email: return sync::IntegrationKind::Email;
        case IntegrationKind::Teams: return sync::IntegrationKind::Teams;
        case IntegrationKind::OneNote: return sync::IntegrationKind::OneNote;
        case IntegrationKind::OneDrive: return sync::IntegrationKind::OneDrive;
        case IntegrationKind::Files: return sync::IntegrationKind::Files;
    }
    return sync::IntegrationKind::Files;
}

}  // namespace

bool integration_switched_on(const config::IntegrationsConfig& integrations, IntegrationKind kind) {
    switch (kind) {
        case IntegrationKind::Email: return integrations.outlook_enabled;
        case IntegrationKind::Teams: return integrations.teams_enabled;
        case IntegrationKind::OneNote: return integrations.onenote_enabled;
        case IntegrationKind::OneDrive: return integrations.onedrive_enabled;
        case IntegrationKind::Files: return true;
        case IntegrationKind::Calendar: return true;  // the pipeline answers for it
    }
    return true;
}

RunScheduledSync scheduled_sync_over_pipeline(std::shared_ptr<pipeline::PipelineHost> host,
                                              std::function<config::IntegrationsConfig()> read_integrations) {
    return [host = std::move(host), read = std::move(read_integrations)](
               IntegrationKind kind) -> std::expected<void, std::string> {
        constexpr std::string_view disabled = "skipped:integration_disabled";
        if (read && !integration_switched_on(read(), kind)) return std::unexpected(std::string(disabled));
        if (!host) {
            return std::unexpected(
                pipeline::make_pipeline_error(pipeline::PipelineError::Configuration, "EmbeddingsManager not available")
                    .message());
        }
        const auto target = pipeline_kind(kind);
        // A scheduled files sync walks the folders: it is what catches what the watchers missed.
        if (target == sync::IntegrationKind::Files) host->pending_changes()->request_full_walk_of_all();
        auto response = host->run_asked(target, pipeline::PipelineTrigger::Scheduler);
        if (response) return {};
        if (response.error().is(pipeline::PipelineError::AlreadyRunning)) {
            return std::unexpected(std::string("skipped:already_running"));
        }
        std::string text = response.error().message();
        // Switched off between the check above and the provider's own check.
        if (text.find(sync::integration_disabled_text(target)) != std::string::npos) {
            return std::unexpected(std::string(disabled));
        }
        // Nothing chosen to synchronise (no folder, or every chosen notebook deleted at the service) is no failure
        // of the source.
        if (text.find(sync::kOneDriveNoFoldersText) != std::string::npos ||
            text.find(sync::kOneNoteNotebookGoneText) != std::string::npos)
            return std::unexpected(std::string("skipped:no_folders"));
        return std::unexpected(std::move(text));
    };
}

}  // namespace lumora::autosync
