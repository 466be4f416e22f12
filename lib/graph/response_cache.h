// GraphCache: Graph answers kept in the `graph_cache` table as JSON text with an expiry, for the calendar layer.
//
// Every key and namespace is prefixed with the signed-in account, so one user never reads another's entries.
// `get_or_fetch`: a fresh entry is returned as it is; a stale one is returned too, and a background refresh
// fetches and rewrites it; a missing entry, or one whose text no longer reads, is fetched, written and returned
// (a failed write is only logged).
//
// Thread-safety: every member may be called from any thread. Background refreshes are joined when the cache is
// destroyed, so they never outlive the pool or the fetch functions' captures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/concurrency/clock.h"
#include "core/error.h"
#include "core/json/record.h"
#include "graph/account_fence.h"
#include "store/db_pool.h"

namespace lumora::graph {

struct CachedEntry {
    std::string data_json;
    std::int64_t expires_at = 0;
    std::int64_t last_refreshed_at = 0;
};

class GraphCache {
public:
    static constexpr std::int64_t calendars_ttl = 3600;
    static constexpr std::int64_t month_events_ttl = 900;
    static constexpr std::int64_t event_ttl = 300;

    // `account`: the signed-in account (tenant and object id); entries of other accounts are never seen.
    GraphCache(std::shared_ptr<store::DbPool> pool, std::string account,
               std::shared_ptr<const core::Clock> clock = nullptr);
    ~GraphCache();
    GraphCache(const GraphCache&) = delete;
    GraphCache& operator=(const GraphCache&) = delete;

    core::Result<std::optional<CachedEntry>> get(std::string_view key);
    // Written under a hold of `fence` (the fence of the call whose answer it is): refused once another account
    // took the data over, so an answer read in flight is never kept for the next account.
    core::Result<void> put(std::string_view key, std::string_view name_space, std::string_view data_json,
                           std::int64_t ttl_seconds, const AccountFence& fence = AccountFence::current());
    core::Result<void> invalidate_namespace(std::string_view name_space);

    // The text of `key`, from the table or from `fetch` (see the file comment). `decodes` tells whether a stored
    // text still reads; one that does not is treated as missing.
    // `fence`: the fetch's (its client's) account fence, which every write of the answer holds.
    core::Result<std::string> get_or_fetch_text(std::string key, std::string name_space, std::int64_t ttl_seconds,
                                                std::function<core::Result<std::string>()> fetch,
                                                const std::function<bool(std::string_view)>& decodes,
                                                const AccountFence& fence);

    template <class T>
    core::Result<T> get_or_fetch(std::string key, std::string name_space, std::int64_t ttl_seconds,
                                 std::function<core::Result<T>()> fetch,
                                 const AccountFence& fence = AccountFence::current()) {
        auto fetch_text = [fetch = std::move(fetch)]() -> core::Result<std::string> {
            auto value = TRY(fetch());
            return core::json::write_record(value);
        };
        // The stored text is read once: the check that it still reads keeps the record it read.
        std::optional<T> stored;
        auto text = TRY(get_or_fetch_text(std::move(key), std::move(name_space), ttl_seconds, fetch_text,
                                          [&stored](std::string_view t) {
                                              auto record = core::json::parse_record<T>(t);
                                              if (!record) return false;
                                              stored = std::move(*record);
                                              return true;
                                          },
                                          fence));
        if (stored) return std::move(*stored);
        auto value = core::json::parse_record<T>(text);
        if (!value) return core::fail(core::Error("graph_cache deserialize failed").with_cause(value.error()));
        return std::move(*value);
    }

    // Waits for the background refreshes started so far (tests).
    void wait_for_refreshes();

private:
    std::int64_t now() const;
    void refresh(const std::string& key, const std::string& name_space, std::int64_t ttl_seconds,
                 const std::function<core::Result<std::string>()>& fetch, const AccountFence& fence);
    std::string scoped(std::string_view text) const;

    std::shared_ptr<store::DbPool> pool_;
    std::string account_;
    std::shared_ptr<const core::Clock> clock_;
    struct Refresh {
        std::string key;
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::mutex refreshes_mutex_;
    std::vector<Refresh> refreshes_;  // finished ones are joined when the next one starts
};

// "calendar:events:{year}-{MM}": the year in decimal, the month with two digits.
std::string month_events_key(int year, unsigned month);

// Deletes the entries of `name_space` of every account (entries are stored as "{account}|{namespace}").
core::Result<void> clear_namespace_of_every_account(store::DbPool& pool, std::string_view name_space);

}  // namespace lumora::graph
