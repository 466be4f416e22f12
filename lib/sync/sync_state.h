// SyncState: the persisted cursor of one integration (delta token, times of the last runs, paging cursor, time
// window), stored as one JSON document per integration in `sync_metadata.state_json`. The providers build the
// next state; the pipeline loads it before discovery and saves it after a complete pass.
//
// Thread-safety: plain values; load and save borrow one pool connection each.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db_pool.h"

namespace lumora::sync {

enum class IntegrationKind : std::uint8_t;

struct SyncState {
    IntegrationKind integration{};
    std::optional<std::string> delta_token;
    std::optional<std::chrono::system_clock::time_point> last_sync_at;
    std::optional<std::chrono::system_clock::time_point> last_full_sync_at;
    std::optional<std::string> pagination_cursor;
    std::optional<std::chrono::system_clock::time_point> sync_from_date;
    std::optional<std::chrono::system_clock::time_point> sync_to_date;

    // The state of an integration that never synchronised: every other field absent.
    static SyncState fresh(IntegrationKind integration);

    // The written form: all seven keys in field order, absent values as null, times as UTC with a trailing Z.
    std::string to_json() const;
    // Keys in any order (unknown ones ignored, a repeated one refused), or the array of the seven values.
    static core::Result<SyncState> from_json(std::string_view text);

    // The stored state of the integration; absent when there is no row.
    static core::Result<std::optional<SyncState>> load(store::DbPool& pool, IntegrationKind integration);
    static core::Result<void> save(store::DbPool& pool, const SyncState& state);

    bool operator==(const SyncState&) const = default;
};

}  // namespace lumora::sync
