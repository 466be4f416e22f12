#include "graph/response_cache.h"

#include <fmt/format.h>

#include <algorithm>

#include "log/logger.h"

namespace lumora::graph {

namespace {
constexpr std::string_view cache_module = "graph_cache";
}

GraphCache::GraphCache(std::shared_ptr<store::DbPool> pool, std::string account,
                       std::shared_ptr<const core::Clock> clock)
    : pool_(std::move(pool)), account_(std::move(account)), clock_(std::move(clock)) {}

GraphCache::~GraphCache() { wait_for_refreshes(); }

void GraphCache::wait_for_refreshes() {
    std::vector<Refresh> running;
    {
        std::lock_guard lock(refreshes_mutex_);
        running.swap(refreshes_);
    }
    running.clear();  // joins
}

std::int64_t GraphCache::now() const {
    const core::Clock& clock = clock_ ? *clock_ : core::system_clock();
    return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
}

std::string GraphCache::scoped(std::string_view text) const { return fmt::format("{}|{}", account_, text); }

core::Result<std::optional<CachedEntry>> GraphCache::get(std::string_view key) {
    auto failed = [](const core::Error& e) { return core::fail(core::Error("graph_cache get failed").with_cause(e)); };
    auto connection = pool_->acquire();
    if (!connection) return failed(connection.error());
    auto row = (*connection)->fetch_optional(
        "SELECT data_json, expires_at, last_refreshed_at FROM graph_cache WHERE cache_key = ?", {scoped(key)});
    if (!row) return failed(row.error());
    if (!*row) return std::optional<CachedEntry>{};
    CachedEntry entry;
    auto data = (*row)->get<std::string>("data_json");
    auto expires = (*row)->get<std::int64_t>("expires_at");
    auto refreshed = (*row)->get<std::int64_t>("last_refreshed_at");
    if (!data || !expires || !refreshed) return std::optional<CachedEntry>{};  // an unreadable row is a miss
    entry.data_json = std::move(*data);
    entry.expires_at = *expires;
    entry.last_refreshed_at = *refreshed;
    return std::optional<CachedEntry>(std::move(entry));
}

core::Result<void> GraphCache::put(std::string_view key, std::string_view name_space, std::string_view data_json,
                                   std::int64_t ttl_seconds, const AccountFence& fence) {
    auto failed = [](const core::Error& e) { return core::fail(core::Error("graph_cache put failed").with_cause(e)); };
    const std::int64_t t = now();
    auto connection = fence.acquire(*pool_);
    if (!connection) return failed(connection.error());
    auto done = (*connection)->execute(
        "INSERT INTO graph_cache (cache_key, namespace, data_json, expires_at, last_refreshed_at) "
        "VALUES (?, ?, ?, ?, ?) ON CONFLICT(cache_key) DO UPDATE SET namespace = excluded.namespace, "
        "data_json = excluded.data_json, expires_at = excluded.expires_at, "
        "last_refreshed_at = excluded.last_refreshed_at",
        {scoped(key), scoped(name_space), data_json, t + ttl_seconds, t});
    if (!done) return failed(done.error());
    return {};
}

core::Result<void> GraphCache::invalidate_namespace(std::string_view name_space) {
    auto connection = pool_->acquire();
    if (!connection) return core::fail(connection.error());
    TRY((*connection)->execute("DELETE FROM graph_cache WHERE namespace = ?", {scoped(name_space)}));
    return {};
}

core::Result<std::string> GraphCache::get_or_fetch_text(std::string key, std::string name_space,
                                                        std::int64_t ttl_seconds,
                                                        std::function<core::Result<std::string>()> fetch,
                                                        const std::function<bool(std::string_view)>& decodes,
                                                        const AccountFence& fence) {
    auto cached = get(key);
    if (!cached) {
        log::warn(cache_module, fmt::format("Cache read failed for {}: {}", key, cached.error().chain()));
    } else if (*cached) {
        if (!decodes((*cached)->data_json)) {
            log::warn(cache_module, fmt::format("graph_cache deserialize failed for {}; fetching again", key));
        } else if ((*cached)->expires_at > now()) {
            log::debug(cache_module, fmt::format("Cache HIT (fresh) for {}", key));
            return std::move((*cached)->data_json);
        } else {
            log::debug(cache_module, fmt::format("Cache HIT (stale) for {}; refreshing in background", key));
            std::lock_guard lock(refreshes_mutex_);
            std::erase_if(refreshes_, [](const Refresh& r) { return r.done->load(); });
            // One refresh per key at a time: a burst of stale reads fetches once.
            if (std::any_of(refreshes_.begin(), refreshes_.end(), [&](const Refresh& r) { return r.key == key; })) {
                return std::move((*cached)->data_json);
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            refreshes_.push_back({key, done, std::jthread([this, key, name_space, ttl_seconds, fetch, done, fence] {
                refresh(key, name_space, ttl_seconds, fetch, fence);
                done->store(true);
            })});
            return std::move((*cached)->data_json);
        }
    }
    log::debug(cache_module, fmt::format("Cache MISS for {}", key));
    auto fresh = TRY(fetch());
    if (auto written = put(key, name_space, fresh, ttl_seconds, fence); !written) {
        log::warn(cache_module, fmt::format("Cache write failed for {}: {}", key, written.error().chain()));
    }
    return fresh;
}

void GraphCache::refresh(const std::string& key, const std::string& name_space, std::int64_t ttl_seconds,
                         const std::function<core::Result<std::string>()>& fetch, const AccountFence& fence) {
    auto fresh = fetch();
    if (!fresh) {
        log::warn(cache_module, fmt::format("Background refetch failed for {}: {}", key, fresh.error().chain()));
        return;
    }
    if (auto written = put(key, name_space, *fresh, ttl_seconds, fence); !written) {
        log::warn(cache_module,
                  fmt::format("Background refresh wrote failed for {}: {}", key, written.error().chain()));
    }
}

std::string month_events_key(int year, unsigned month) { return fmt::format("calendar:events:{}-{:02}", year, month); }

core::Result<void> clear_namespace_of_every_account(store::DbPool& pool, std::string_view name_space) {
    const std::string suffix = fmt::format("|{}", name_space);
    auto connection = pool.acquire();
    if (!connection) return core::fail(connection.error());
    // Compared as a suffix of the stored text: no pattern characters to escape.
    TRY((*connection)->execute("DELETE FROM graph_cache WHERE substr(namespace, -?) = ?",
                               {static_cast<std::int64_t>(suffix.size()), suffix}));
    return {};
}

}  // namespace lumora::graph
