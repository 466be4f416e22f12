#include "autosync/integration_switch.h"

#include <array>
#include <span>

#include <fmt/format.h>

#include "log/logger.h"
#include "store/bulk_removal.h"

namespace lumora::autosync {

namespace {

constexpr std::string_view kSwitchLog = "config";

constexpr std::array<std::string_view, 6> kNames = {"onedrive", "sharepoint", "teams", "outlook", "onenote", "calendar"};

}  // namespace

bool is_integration_name(std::string_view name) {
    for (auto known : kNames) {
        if (known == name) return true;
    }
    return false;
}

core::Result<void> apply_integration_switch(config::IntegrationsConfig& integrations, std::string_view name,
                                            bool enabled) {
    if (name == "sharepoint" && enabled && !integrations.onedrive_enabled) {
        log::error(kSwitchLog, "SharePoint requires OneDrive to be enabled first");
        return core::fail("SharePoint requires OneDrive to be enabled first");
    }
    bool* target = is_integration_name(name) ? integrations.enabled_switch(name) : nullptr;
    if (target == nullptr) {
        log::error(kSwitchLog, fmt::format("Unknown integration: {}", name));
        return core::fail(fmt::format("Unknown integration: {}", name));
    }
    *target = enabled;
    if (name == "onedrive" && !enabled && integrations.sharepoint_enabled) {
        log::warn(kSwitchLog, "Disabling SharePoint because OneDrive was disabled");
        integrations.sharepoint_enabled = false;
    }
    if (integrations.sharepoint_enabled && !integrations.onedrive_enabled) {
        constexpr std::string_view text = "SharePoint integration requires OneDrive to be enabled first";
        log::error(kSwitchLog, fmt::format("Validation failed: {}", text));
        return core::fail(std::string(text));
    }
    return {};
}

std::optional<sync::IntegrationKind> integration_with_removable_runs(std::string_view name) {
    if (name == "outlook") return sync::IntegrationKind::Email;
    if (name == "teams") return sync::IntegrationKind::Teams;
    if (name == "onenote") return sync::IntegrationKind::OneNote;
    return std::nullopt;
}

bool remove_integration_data(store::DbPool& pool, std::string_view name, const store::BatchPacing& pacing,
                             store::BackgroundRemovals* background) {
    if (name != store::removal_outlook && name != store::removal_teams && name != store::removal_onenote &&
        name != store::removal_calendar) {
        return false;
    }
    if (auto removed = store::start_bulk_removal(pool, background, name, pacing); !removed) {
        log::warn(kSwitchLog, fmt::format("Some data of disabled integration '{}' was left (removed at the next start): {}",
                                          name, removed.error().message()));
    } else if (background != nullptr) {
        log::info(kSwitchLog, fmt::format("Data of disabled integration '{}' hidden; its rows go in the background", name));
    } else {
        log::info(kSwitchLog, fmt::format("Cleaned up all data for disabled integration '{}'", name));
    }
    return true;
}

std::vector<config::CalendarSelection> calendar_selections(const std::vector<graph::Calendar>& calendars) {
    std::vector<config::CalendarSelection> out;
    out.reserve(calendars.size());
    for (const auto& calendar : calendars) {
        config::CalendarSelection selection;
        selection.id = calendar.id;
        selection.name = calendar.name;
        selection.is_enabled = true;
        selection.is_shared = calendar.isShared.value_or(false);
        if (calendar.owner && calendar.owner->address) selection.owner_email = *calendar.owner->address;
        out.push_back(std::move(selection));
    }
    return out;
}

void store_fetched_notebooks(store::DbPool& pool, const graph::AccountFence& fence,
                             const std::vector<graph::Notebook>& notebooks, std::int64_t now_seconds) {
    for (const auto& notebook : notebooks) {
        auto done = fence.write(pool, [&](store::Connection& c) -> core::Result<void> {
            TRY(c.execute(
                "INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time, "
                "is_default, user_role, is_shared, sections_url, section_groups_url, self_url, last_sync) VALUES (?, "
                "?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, "
                "last_modified_date_time = excluded.last_modified_date_time, last_sync = excluded.last_sync",
                {notebook.id, notebook.displayName, notebook.createdDateTime, notebook.lastModifiedDateTime,
                 notebook.isDefault.value_or(false), notebook.userRole, notebook.isShared.value_or(false),
                 notebook.sectionsUrl, notebook.sectionGroupsUrl, notebook.self, now_seconds}));
            return {};
        });
        if (!done) {
            log::warn(kSwitchLog, fmt::format("Failed to store notebook '{}': {}", notebook.id, done.error().message()));
            if (!fence.is_current()) return;
        }
    }
}

}  // namespace lumora::autosync
