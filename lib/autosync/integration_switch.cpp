#include "autosync/integration_switch.h"

#include <array>
#include <span>

#include <fmt/format.h>

#include "log/logger.h"
#include "store/cjk_grams.h"
#include "store/fts_heads.h"
#include "store/vector_signs.h"

namespace lumora::autosync {

namespace {

constexpr std::string_view kSwitchLog = "config";

constexpr std::array<std::string_view, 6> kNames = {"onedrive", "sharepoint", "teams", "outlook", "onenote", "calendar"};

struct DataRemoval {
    std::string_view name;
    std::vector<std::string_view> source_types;
    std::vector<std::string_view> statements;
};

// Teams also loses its chat chunks (stored under their own source type); e-mail folders go with the e-mails, so a
// later synchronisation recreates them switched on. A row that stays while its chunks go loses its embedded mark
// and its stored text with them, and the source's run state and read marks go too: the next run takes it as never
// stored and makes its chunks again, reading everything afresh.
const std::array<DataRemoval, 4>& removals() {
    static const std::array<DataRemoval, 4> table = {{
        {"calendar", {"Calendar"}, {}},
        {"outlook",
         {"Email"},
         {"DELETE FROM emails", "DELETE FROM email_folders", "DELETE FROM sync_metadata WHERE integration = 'email'",
          "UPDATE email_sync_status SET last_sync = NULL"}},
        {"teams",
         {"TeamsMessage", "TeamsChat"},
         {"DELETE FROM teams_messages", "UPDATE teams_channels SET include_in_rag = 0",
          "UPDATE teams_chats SET include_in_rag = 0", "UPDATE teams_chats SET last_message_sync = NULL",
          "DELETE FROM sync_metadata WHERE integration = 'teams'",
          "UPDATE teams_chats SET has_embeddings = 0, needs_embedding = 1, embedding_content = NULL"}},
        {"onenote",
         {"OneNotePage"},
         {"DELETE FROM onenote_pages", "DELETE FROM onenote_sections", "UPDATE onenote_notebooks SET has_embeddings = 0",
          "DELETE FROM sync_metadata WHERE integration = 'onenote'"}},
    }};
    return table;
}

// Runs `sql`, logging a failure; whether it went.
bool run_logged(store::Connection& c, std::string_view sql, std::span<const store::Param> params = {}) {
    if (auto done = c.execute(sql, params); !done) {
        log::warn(kSwitchLog, fmt::format("Clean-up statement failed ({}): {}", sql, done.error().message()));
        return false;
    }
    return true;
}

// A source type's chunks and their vector, sign, gram and keyword rows, in one write transaction: the keyword rows'
// notes and their removal must be one change (the heads' upkeep applying the notes in between would take rows
// still present for removed, and then drop its heads). A failed statement is logged and the next still runs.
bool delete_source_type(store::Connection& c, std::string_view source_type) {
    auto transaction = c.begin_immediate();
    if (!transaction) {
        log::warn(kSwitchLog, fmt::format("Could not remove the '{}' chunks: {}", source_type,
                                          transaction.error().message()));
        return false;
    }
    const std::array<store::Param, 1> type{source_type};
    bool all = run_logged(c,
                          "DELETE FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM unified_embeddings "
                          "WHERE source_type = ?)",
                          type);
    all = run_logged(c, store::delete_signs_of_type_sql, type) && all;
    all = run_logged(c, store::delete_cjk_grams_of_type_sql, type) && all;
    if (run_logged(c, "DELETE FROM unified_embeddings WHERE source_type = ?", type)) {
        if (auto noted = store::note_fts_rows_of_type(c, source_type, store::FtsRowChange::Removed); !noted) {
            log::warn(kSwitchLog, fmt::format("Could not note the '{}' keyword rows: {}", source_type,
                                              noted.error().message()));
        }
        all = run_logged(c, "DELETE FROM unified_chunks_fts WHERE source_type = ?", type) && all;
    } else {
        all = false;
    }
    if (auto committed = transaction->commit(); !committed) {
        log::warn(kSwitchLog, fmt::format("Could not remove the '{}' chunks: {}", source_type,
                                          committed.error().message()));
        return false;
    }
    return all;
}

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

bool remove_integration_data(store::DbPool& pool, std::string_view name) {
    for (const auto& removal : removals()) {
        if (removal.name != name) continue;
        {
            auto connection = pool.acquire();
            bool all = false;
            if (connection) {
                all = true;
                for (auto source_type : removal.source_types) all = delete_source_type(**connection, source_type) && all;
                for (auto statement : removal.statements) all = run_logged(**connection, statement) && all;
            } else {
                log::warn(kSwitchLog, fmt::format("Could not remove the data of '{}': {}", name,
                                               connection.error().message()));
            }
            if (all) {
                log::info(kSwitchLog, fmt::format("Cleaned up all '{}' data for disabled integration '{}'",
                                               removal.source_types.front(), name));
            } else {
                log::warn(kSwitchLog, fmt::format("Some '{}' data of disabled integration '{}' was left",
                                               removal.source_types.front(), name));
            }
        }
        return true;
    }
    return false;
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
