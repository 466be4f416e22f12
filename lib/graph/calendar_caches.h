// CalendarCaches: one GraphCache per signed-in account, kept for the life of the program so that the calendar
// commands of one account share entries and the background refreshes of a cache are joined only when the program
// ends (the registry is destroyed).
//
// The account of a session is read from its access token: the tenant and object id claims of the token's payload
// (read only to name the cache, never trusted for anything else). A token that carries no such claims (not a JWT)
// is named by a digest of the token itself, so that it can never share entries with another session.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/concurrency/clock.h"
#include "graph/response_cache.h"
#include "store/db_pool.h"

namespace lumora::graph {

// "tid/oid" of the token's claims, or "token:" and the first 32 hex digits of the token's SHA-256.
std::string account_of_token(std::string_view access_token);

class CalendarCaches {
public:
    explicit CalendarCaches(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const core::Clock> clock = nullptr);

    // The cache of the account behind `access_token` (made on first use).
    std::shared_ptr<GraphCache> for_token(std::string_view access_token);
    std::shared_ptr<GraphCache> for_account(const std::string& account);

    // Empties `name_space` for every account (the choice of calendars applies to all of them).
    core::Result<void> clear_namespace(std::string_view name_space);

private:
    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<const core::Clock> clock_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<GraphCache>, std::less<>> caches_;
};

}  // namespace lumora::graph
