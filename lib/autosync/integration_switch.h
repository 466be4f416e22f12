// Switching a Microsoft 365 source on or off in the settings: the six names the integration commands accept, the
// rules between the switches (SharePoint needs OneDrive; switching OneDrive off switches SharePoint off), what a
// source switched off leaves behind (its index rows and stored items), and the first calendars or notebooks kept
// when a source is switched on.
//
// Thread-safety: pure functions over their arguments; the database ones use the pool's own rules.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "config/integrations_config.h"
#include "core/error.h"
#include "graph/account_fence.h"
#include "graph/calendar_records.h"
#include "graph/content_records.h"
#include "store/background_removals.h"
#include "store/bulk_removal.h"
#include "store/db_pool.h"
#include "sync/sync_contract.h"

namespace lumora::autosync {

// "onedrive", "sharepoint", "teams", "outlook", "onenote", "calendar", exactly.
bool is_integration_name(std::string_view name);

// Sets the source's switch in `integrations` (logs under "config"). Errors: "Unknown integration: {}",
// "SharePoint requires OneDrive to be enabled first", and, when the result pairs SharePoint on with OneDrive off,
// "SharePoint integration requires OneDrive to be enabled first".
core::Result<void> apply_integration_switch(config::IntegrationsConfig& integrations, std::string_view name,
                                            bool enabled);

// The pipeline integration whose runs write the source's data; absent for OneDrive, SharePoint and the calendar,
// whose switching off removes nothing that a run could write back.
std::optional<sync::IntegrationKind> integration_with_removable_runs(std::string_view name);

// Removes what the source switched off left in the index and its tables (store/bulk_removal.h): fenced first, so
// searches leave the source out at once, then in short transactions with a pause between them, so other writers
// get in. With `background`, returns once the fence is in and the rows go on its executor. Logs the clean-up, or
// that some data was left (the next start finishes it). Returns false for a source that keeps its data (OneDrive,
// SharePoint) or an unknown name.
bool remove_integration_data(store::DbPool& pool, std::string_view name, const store::BatchPacing& pacing = {},
                             store::BackgroundRemovals* background = nullptr);

// The calendars as the settings keep them: every one enabled, in Graph's order.
std::vector<config::CalendarSelection> calendar_selections(const std::vector<graph::Calendar>& calendars);

// Upserts each notebook's row (an existing one keeps all but its name, modification time and `last_sync`); a failed
// row is skipped. `now_seconds` is the `last_sync` of every row. The rows are the account's data: written under the
// fence of the client that fetched them, so nothing is stored once another account took the data over.
void store_fetched_notebooks(store::DbPool& pool, const graph::AccountFence& fence,
                             const std::vector<graph::Notebook>& notebooks, std::int64_t now_seconds);

}  // namespace lumora::autosync
