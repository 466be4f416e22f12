// Which Microsoft account the synchronised Microsoft 365 data belongs to. The pipeline claims the data for the
// signed-in account before a run; when another account signs in, everything the previous one synchronised (mail,
// Teams, OneNote, OneDrive rows, their chunks and sync states) is removed first, so neither the next run nor the
// tools ever show one account's data to another. The tools compare the signed-in account with the owner before
// they read the index.
//
// The account is the Graph user id of /me, remembered per access token so a token costs one request.
//
// Thread-safety: every function may be called from any thread; the token memo is guarded.
#pragma once

#include <optional>
#include <string>

#include "config/integrations_config.h"
#include "core/error.h"
#include "graph/graph_client.h"
#include "store/db_pool.h"

namespace lumora::sync {

// The Graph user id of the client's signed-in account.
core::Result<std::string> signed_in_account(const graph::GraphClient& client);

// The account the stored data was synchronised for; not set before the first claim.
core::Result<std::optional<std::string>> synced_data_owner(store::DbPool& pool);

// Makes `account` the owner; when another account owned the data, removes that data first (with the cached
// calendar answers and user photos). True when data was removed. Called when a sign-in completes, so nothing of
// the previous account is shown or searchable from then on, and again before each run.
core::Result<bool> claim_synced_data(store::DbPool& pool, const std::string& account);

// The choices of the synchronisation settings that name one account's items (the OneDrive folders, the OneNote
// notebooks, the calendars), back to their defaults when another account takes over.
void reset_account_choices(config::IntegrationsConfig& integrations);

}  // namespace lumora::sync
