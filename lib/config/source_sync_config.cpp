/*
 * Checks limits on sync settings and describes how those settings map to JSON. The two checks only
 * look at values and report a refusal; they change nothing, and the descriptors do not call them,
 * so a caller has to run them before storing. Each descriptor is a function-local static, built on
 * the first call and shared by reference afterwards, and the language makes that first
 * construction thread-safe. A descriptor ties a JSON key to a struct member, so a new member stays
 * out of the stored form until it gets a field entry here.
 */
#include "config/source_sync_config.h"

#include <algorithm>

#include "config/config_error.h"

namespace lumora::config {

// Only the lower bound is checked: 6, 0 and negative values are refused, 7 and any larger number
// pass.
core::Result<void> check_minimum_history_days(std::int32_t history_days) {
    if (history_days <= 6) return core::fail(ConfigErrorCode::SettingRefused, "Minimum history days is 7");
    return {};
}

core::Result<void> check_calendar_selection(const CalendarSyncConfig& config) {
    const auto& calendars = config.enabled_calendars;
    const bool any_enabled = std::any_of(calendars.begin(), calendars.end(), [](const auto& c) { return c.is_enabled; });
    // The empty test is needed because any_of over an empty list is false, which alone would
    // refuse it. Two calendars both switched off are refused; an empty list, or two with one
    // switched on, passes.
    if (!calendars.empty() && !any_enabled)
        return core::fail(ConfigErrorCode::SettingRefused, "At least one calendar must be enabled");
    return {};
}

}  // namespace lumora::config

namespace lumora::config {

using core::json::field;

// The strings are the stored keys. Renaming one would make existing files look as if the setting
// were missing, and or_default would then quietly replace the user's value.
const core::json::Record<EmailSyncConfig>& json_record(core::json::Tag<EmailSyncConfig>) {
    static const core::json::Record<EmailSyncConfig> record(
        "EmailSyncConfig",
        field("history_days", &EmailSyncConfig::history_days).or_default(),
        field("sync_interval_minutes", &EmailSyncConfig::sync_interval_minutes).or_default(),
        field("include_inbox", &EmailSyncConfig::include_inbox).or_default(),
        field("include_sent", &EmailSyncConfig::include_sent).or_default(),
        field("include_drafts", &EmailSyncConfig::include_drafts).or_default(),
        field("include_archive", &EmailSyncConfig::include_archive).or_default());
    return record;
}

const core::json::Record<TeamsSyncConfig>& json_record(core::json::Tag<TeamsSyncConfig>) {
    static const core::json::Record<TeamsSyncConfig> record(
        "TeamsSyncConfig",
        field("include_chats", &TeamsSyncConfig::include_chats).or_default(),
        field("include_channels", &TeamsSyncConfig::include_channels).or_default(),
        field("include_files", &TeamsSyncConfig::include_files).or_default(),
        field("history_days", &TeamsSyncConfig::history_days).or_default(),
        field("sync_interval_minutes", &TeamsSyncConfig::sync_interval_minutes).or_default());
    return record;
}

const core::json::Record<OneNoteSyncConfig>& json_record(core::json::Tag<OneNoteSyncConfig>) {
    static const core::json::Record<OneNoteSyncConfig> record(
        "OneNoteSyncConfig",
        field("history_days", &OneNoteSyncConfig::history_days).or_default(),
        field("sync_interval_minutes", &OneNoteSyncConfig::sync_interval_minutes).or_default(),
        field("include_shared", &OneNoteSyncConfig::include_shared).or_default(),
        field("include_images", &OneNoteSyncConfig::include_images).or_default(),
        field("include_attachments", &OneNoteSyncConfig::include_attachments).or_default(),
        field("enabled_notebook_ids", &OneNoteSyncConfig::enabled_notebook_ids).or_default(),
        field("gone_notebooks", &OneNoteSyncConfig::gone_notebooks).or_default());
    return record;
}

// Unlike the sections around it, an entry has no defaults for its first four keys, so each of them
// must be present; only owner_email may be missing.
const core::json::Record<CalendarSelection>& json_record(core::json::Tag<CalendarSelection>) {
    static const core::json::Record<CalendarSelection> record(
        "CalendarSelection",
        field("id", &CalendarSelection::id),
        field("name", &CalendarSelection::name),
        field("is_enabled", &CalendarSelection::is_enabled),
        field("is_shared", &CalendarSelection::is_shared),
        field("owner_email", &CalendarSelection::owner_email).skip_if_absent());
    return record;
}

// The default covers a missing list as a whole. Entries that are present are still read by the
// CalendarSelection descriptor with its required keys.
const core::json::Record<CalendarSyncConfig>& json_record(core::json::Tag<CalendarSyncConfig>) {
    static const core::json::Record<CalendarSyncConfig> record(
        "CalendarSyncConfig", field("enabled_calendars", &CalendarSyncConfig::enabled_calendars).or_default());
    return record;
}

const core::json::Record<OneDriveSyncConfig>& json_record(core::json::Tag<OneDriveSyncConfig>) {
    static const core::json::Record<OneDriveSyncConfig> record(
        "OneDriveSyncConfig",
        field("max_file_size_mb", &OneDriveSyncConfig::max_file_size_mb).or_default(),
        field("synced_folders", &OneDriveSyncConfig::synced_folders).or_default(),
        field("sync_interval_minutes", &OneDriveSyncConfig::sync_interval_minutes).or_default(),
        field("gone_folders", &OneDriveSyncConfig::gone_folders).or_default());
    return record;
}

}  // namespace lumora::config
