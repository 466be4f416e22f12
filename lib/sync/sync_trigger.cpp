#include "sync/sync_trigger.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/text/case_mapping.h"

namespace lumora::sync {

namespace {

constexpr std::array<std::pair<std::string_view, IntegrationKind>, 5> kAccepted = {{
    {"email", IntegrationKind::Email},
    {"teams", IntegrationKind::Teams},
    {"onenote", IntegrationKind::OneNote},
    {"onedrive", IntegrationKind::OneDrive},
    {"files", IntegrationKind::Files},
}};

}  // namespace

std::expected<SyncResult, std::string> IntegrationSyncTrigger::trigger_integration_sync(std::string_view name) const {
    const std::string lowered = core::to_lower(name);
    const IntegrationKind* kind = nullptr;
    for (const auto& [accepted, value] : kAccepted) {
        if (lowered == accepted) kind = &value;
    }
    if (kind == nullptr) {
        return std::unexpected(
            fmt::format("Unknown integration: '{}'. Valid: email, teams, onenote, onedrive, files", name));
    }
    auto run = run_(*kind);
    if (!run) {
        switch (run.error().kind) {
            case TriggeredRunFailure::Kind::Cancelled: return std::unexpected(std::string("Sync cancelled"));
            case TriggeredRunFailure::Kind::AlreadyRunning:
                return std::unexpected(fmt::format("Sync for '{}' is already running", lowered));
            case TriggeredRunFailure::Kind::Other: break;
        }
        // A pipeline error that already reads "Sync failed: …" (a provider's failure) is not prefixed twice.
        const std::string& text = run.error().text;
        return std::unexpected(text.starts_with("Sync failed: ") ? text : fmt::format("Sync failed: {}", text));
    }
    SyncResult result;
    result.integration = lowered;
    result.errors = std::move(run->errors);
    result.items_synced = run->items_synced;
    result.items_deleted = run->items_deleted;
    result.items_indexed = run->items_indexed;
    result.items_embedded = run->items_embedded;
    result.duration_secs = static_cast<double>(run->duration.count()) / 1000.0;
    return result;
}

}  // namespace lumora::sync
