#include "sync/sync_contract.h"

#include <fmt/format.h>

namespace lumora::sync {

namespace {

struct KindNames {
    IntegrationKind kind;
    std::string_view display;
    std::string_view json;
};

constexpr KindNames kind_names[] = {
    {IntegrationKind::Calendar, "calendar", "calendar"}, {IntegrationKind::Email, "email", "email"},
    {IntegrationKind::Teams, "teams", "teams"},          {IntegrationKind::OneNote, "onenote", "one_note"},
    {IntegrationKind::OneDrive, "onedrive", "one_drive"}, {IntegrationKind::Files, "files", "files"},
};

const KindNames& names_of(IntegrationKind kind) {
    for (const auto& names : kind_names) {
        if (names.kind == kind) return names;
    }
    return kind_names[0];
}

}  // namespace

std::string_view integration_display(IntegrationKind kind) { return names_of(kind).display; }
std::string_view integration_json_name(IntegrationKind kind) { return names_of(kind).json; }
std::string integration_kind_to_string(IntegrationKind kind) { return std::string(integration_display(kind)); }

std::optional<IntegrationKind> parse_integration(std::string_view text) {
    for (const auto& names : kind_names) {
        if (names.display == text || names.json == text) return names.kind;
    }
    return std::nullopt;
}

DiscoveryResult DiscoveryResult::make(std::string integration, std::optional<std::string> continuation_token) {
    DiscoveryResult result;
    result.integration = std::move(integration);
    result.continuation_token = std::move(continuation_token);
    return result;
}

void DiscoveryResult::push_skipped(std::string_view item_id, std::string label, std::string reason) {
    skipped.push_back(SkippedItem{std::string(item_id), std::move(label), std::move(reason),
                                  std::chrono::system_clock::now()});
}

core::Error sync_authentication_required() { return {SyncError::AuthenticationRequired, "authentication required"}; }
core::Error sync_token_expired() { return {SyncError::TokenExpired, "token expired"}; }
core::Error sync_rate_limited(std::uint64_t retry_after_secs) {
    return {SyncError::RateLimited, fmt::format("rate limited, retry after {}s", retry_after_secs)};
}
core::Error sync_network_error(std::string_view detail) {
    return {SyncError::Network, fmt::format("network error: {}", detail)};
}
core::Error sync_api_error(std::uint16_t status, std::string_view message) {
    return {SyncError::Api, fmt::format("API error ({}): {}", status, message)};
}
core::Error sync_delta_token_expired(IntegrationKind kind) {
    return {SyncError::DeltaTokenExpired, fmt::format("delta token expired for {}", integration_display(kind))};
}
core::Error sync_database_error(const core::Error& database_error) {
    return core::Error(SyncError::Database, fmt::format("database error: {}", database_error.message()))
        .with_cause(database_error);
}
core::Error sync_parse_error(std::string_view detail) {
    return {SyncError::Parse, fmt::format("parse error: {}", detail)};
}
core::Error sync_provider_error(std::string_view detail) {
    return {SyncError::Provider, fmt::format("provider error: {}", detail)};
}
core::Error sync_cancelled() { return {SyncError::Cancelled, "cancelled"}; }

std::string sync_error_to_string(const core::Error& error) { return error.message(); }

bool datetime_is_after(TimePoint a, TimePoint b) { return a > b; }

}  // namespace lumora::sync
