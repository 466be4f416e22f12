// The per-source synchronisation settings of the Microsoft 365 sources (mail, Teams, OneNote, calendars,
// OneDrive): what is synchronised, how many days back and how often. They are the nested sections of
// IntegrationsConfig and also travel alone through the sources' settings commands. The limits the settings commands
// apply before storing a section are here too; the reader applies none.
// Thread-safety: none of its own; the records live inside the shared configuration and its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/folder_config.h"
#include "core/error.h"
#include "core/json/record.h"

namespace lumora::config {

struct EmailSyncConfig {
    std::int32_t history_days = 15;
    std::int32_t sync_interval_minutes = 0;
    bool include_inbox = true;
    bool include_sent = true;
    bool include_drafts = false;
    bool include_archive = false;

    bool operator==(const EmailSyncConfig&) const = default;
};

struct TeamsSyncConfig {
    bool include_chats = true;
    bool include_channels = true;
    bool include_files = false;
    std::int32_t history_days = 15;
    std::int32_t sync_interval_minutes = 0;

    bool operator==(const TeamsSyncConfig&) const = default;
};

struct OneNoteSyncConfig {
    std::int32_t history_days = 15;
    std::int32_t sync_interval_minutes = 0;
    bool include_shared = false;
    bool include_images = true;
    bool include_attachments = false;
    std::vector<std::string> enabled_notebook_ids;
    // The last known names of chosen notebooks a run found deleted at the service (their ids left the choice): the
    // settings say so until the user chooses again. With no notebook left chosen, nothing is synchronised (an empty
    // choice alone means every notebook).
    std::vector<std::string> gone_notebooks;

    bool operator==(const OneNoteSyncConfig&) const = default;
};

// One calendar offered to the user, with the user's choice in `is_enabled`.
struct CalendarSelection {
    std::string id;
    std::string name;
    bool is_enabled = false;
    bool is_shared = false;
    std::optional<std::string> owner_email;   // left out of the JSON when absent

    bool operator==(const CalendarSelection&) const = default;
};

struct CalendarSyncConfig {
    std::vector<CalendarSelection> enabled_calendars;

    bool operator==(const CalendarSyncConfig&) const = default;
};

struct OneDriveSyncConfig {
    std::uint32_t max_file_size_mb = 50;
    std::vector<OneDriveSyncedFolder> synced_folders;
    std::int32_t sync_interval_minutes = 0;
    // The names of chosen folders a run found deleted at the service (they left `synced_folders`): the settings
    // say so until the user chooses again.
    std::vector<std::string> gone_folders;

    bool operator==(const OneDriveSyncConfig&) const = default;
};

// The limit of the mail and Teams settings commands: fewer than 7 days of history is refused with
// "Minimum history days is 7".
core::Result<void> check_minimum_history_days(std::int32_t history_days);

// The limit of the calendar settings command: a non-empty list with no enabled calendar is refused with
// "At least one calendar must be enabled".
core::Result<void> check_calendar_selection(const CalendarSyncConfig& config);

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Record<EmailSyncConfig>& json_record(core::json::Tag<EmailSyncConfig>);
const core::json::Record<TeamsSyncConfig>& json_record(core::json::Tag<TeamsSyncConfig>);
const core::json::Record<OneNoteSyncConfig>& json_record(core::json::Tag<OneNoteSyncConfig>);
const core::json::Record<CalendarSelection>& json_record(core::json::Tag<CalendarSelection>);
const core::json::Record<CalendarSyncConfig>& json_record(core::json::Tag<CalendarSyncConfig>);
const core::json::Record<OneDriveSyncConfig>& json_record(core::json::Tag<OneDriveSyncConfig>);

}  // namespace lumora::config
