// IntegrationsConfig: which Microsoft 365 sources the user has switched on, when each was last synchronised, and
// each source's synchronisation settings (`integrations` of the configuration).
// Thread-safety: none of its own; lives inside the shared configuration and its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config/source_sync_config.h"
#include "core/error.h"
#include "core/json/record.h"

namespace lumora::config {

struct IntegrationsConfig {
    bool onedrive_enabled = false;
    bool sharepoint_enabled = false;
    bool teams_enabled = false;
    bool outlook_enabled = false;
    bool onenote_enabled = false;
    bool calendar_enabled = false;
    // Left out of the JSON when absent.
    std::optional<std::int64_t> onedrive_last_sync;
    std::optional<std::int64_t> sharepoint_last_sync;
    std::optional<std::int64_t> teams_last_sync;
    std::optional<std::int64_t> outlook_last_sync;
    std::optional<std::int64_t> onenote_last_sync;
    std::optional<std::int64_t> calendar_last_sync;
    CalendarSyncConfig calendar_sync;
    TeamsSyncConfig teams_sync;
    EmailSyncConfig email_sync;
    OneNoteSyncConfig onenote_sync;
    OneDriveSyncConfig onedrive_sync;

    bool operator==(const IntegrationsConfig&) const = default;

    // SharePoint needs OneDrive: fails with "SharePoint integration requires OneDrive to be enabled first".
    core::Result<void> validate() const;

    // The switch and the last-sync time of a source named "onedrive", "sharepoint", "teams", "outlook", "onenote"
    // or "calendar"; null for any other name.
    bool* enabled_switch(std::string_view source);
    std::optional<std::int64_t>* last_sync(std::string_view source);
};

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Record<IntegrationsConfig>& json_record(core::json::Tag<IntegrationsConfig>);

}  // namespace lumora::config
