#include "sync/sync_state.h"

#include <nlohmann/json.hpp>

#include <array>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/text/time_format.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

namespace {

using Time = std::chrono::system_clock::time_point;

constexpr std::array<std::string_view, 7> keys = {"integration",       "delta_token",    "last_sync_at",
                                                  "last_full_sync_at", "pagination_cursor", "sync_from_date",
                                                  "sync_to_date"};

core::Json time_value(const std::optional<Time>& t) {
    if (!t) return nullptr;
    return core::format_rfc3339(*t, core::SecondsDigits::Auto, true);
}

core::Json text_value(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return *text;
}

core::Error invalid(std::string_view detail) {
    return core::Error(fmt::format("invalid sync state: {}", detail));
}

core::Result<std::optional<std::string>> read_text(const core::Json& value, std::string_view key) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) return core::fail(invalid(fmt::format("`{}` is not a string", key)));
    return value.get<std::string>();
}

core::Result<std::optional<Time>> read_time(const core::Json& value, std::string_view key) {
    auto text = TRY(read_text(value, key));
    if (!text) return std::nullopt;
    auto parsed = core::parse_rfc3339(*text);
    if (!parsed) return core::fail(invalid(fmt::format("`{}`: {}", key, parsed.error().message())));
    return *parsed;
}

// The seven values in field order, from the object or the array form; a missing key is null.
core::Result<std::array<core::Json, 7>> values_of(const core::Json& document) {
    std::array<core::Json, 7> values;
    if (document.is_array()) {
        if (document.empty() || document.size() > keys.size()) return core::fail(invalid("wrong number of values"));
        for (std::size_t i = 0; i < document.size(); ++i) values[i] = document[i];
        return values;
    }
    if (!document.is_object()) return core::fail(invalid("not an object"));
    if (!document.contains("integration")) return core::fail(invalid("missing field `integration`"));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto found = document.find(std::string(keys[i]));
        values[i] = found == document.end() ? core::Json(nullptr) : *found;
    }
    return values;
}

}  // namespace

SyncState SyncState::fresh(IntegrationKind integration) {
    SyncState state;
    state.integration = integration;
    return state;
}

std::string SyncState::to_json() const {
    core::Json document = core::Json::object();
    document["integration"] = std::string(integration_json_name(integration));
    document["delta_token"] = text_value(delta_token);
    document["last_sync_at"] = time_value(last_sync_at);
    document["last_full_sync_at"] = time_value(last_full_sync_at);
    document["pagination_cursor"] = text_value(pagination_cursor);
    document["sync_from_date"] = time_value(sync_from_date);
    document["sync_to_date"] = time_value(sync_to_date);
    return core::json::write_record(document);
}

core::Result<SyncState> SyncState::from_json(std::string_view text) {
    // Strict: a key given twice is an error, not "the last one wins".
    const auto document = TRY(core::json::parse_value_strict(text, 64));
    const auto values = TRY(values_of(document));
    const auto integration_text = TRY(read_text(values[0], "integration"));
    if (!integration_text) return core::fail(invalid("missing field `integration`"));
    const auto integration = parse_integration(*integration_text);
    if (!integration) return core::fail(invalid(fmt::format("unknown integration `{}`", *integration_text)));
    SyncState state = fresh(*integration);
    state.delta_token = TRY(read_text(values[1], keys[1]));
    state.last_sync_at = TRY(read_time(values[2], keys[2]));
    state.last_full_sync_at = TRY(read_time(values[3], keys[3]));
    state.pagination_cursor = TRY(read_text(values[4], keys[4]));
    state.sync_from_date = TRY(read_time(values[5], keys[5]));
    state.sync_to_date = TRY(read_time(values[6], keys[6]));
    return state;
}

core::Result<std::optional<SyncState>> SyncState::load(store::DbPool& pool, IntegrationKind integration) {
    auto connection = TRY(pool.acquire());
    const auto row = TRY(connection->fetch_optional("SELECT state_json FROM sync_metadata WHERE integration = ?",
                                                    {integration_display(integration)}));
    if (!row) return std::optional<SyncState>{};
    const auto text = TRY(row->get<std::string>("state_json"));
    return std::optional<SyncState>(TRY(from_json(text)));
}

core::Result<void> SyncState::save(store::DbPool& pool, const SyncState& state) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "INSERT INTO sync_metadata (integration, state_json, updated_at) VALUES (?, ?, datetime('now')) ON "
        "CONFLICT(integration) DO UPDATE SET state_json = excluded.state_json, updated_at = excluded.updated_at",
        {integration_display(state.integration), state.to_json()}));
    return {};
}

}  // namespace lumora::sync
