#include "graph/calendar_caches.h"

#include <nlohmann/json.hpp>

#include "core/codec/base64.h"
#include "core/codec/sha256.h"

namespace lumora::graph {

namespace {

std::optional<std::string> claims_account(std::string_view token) {
    const auto first_dot = token.find('.');
    if (first_dot == std::string_view::npos) return std::nullopt;
    const auto second_dot = token.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) return std::nullopt;
    std::string_view payload = token.substr(first_dot + 1, second_dot - first_dot - 1);
    while (payload.ends_with('=')) payload.remove_suffix(1);
    auto bytes = core::base64_decode(payload, core::Base64Variant::UrlSafeNoPad);
    if (!bytes) return std::nullopt;
    auto claims = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    auto tid = claims.find("tid");
    auto oid = claims.find("oid");
    if (tid == claims.end() || oid == claims.end() || !tid->is_string() || !oid->is_string()) return std::nullopt;
    const auto& t = tid->get_ref<const std::string&>();
    const auto& o = oid->get_ref<const std::string&>();
    if (t.empty() || o.empty()) return std::nullopt;
    return t + "/" + o;
}

}  // namespace

std::string account_of_token(std::string_view access_token) {
    if (auto account = claims_account(access_token)) return *account;
    return "token:" + core::sha256_hex(access_token).substr(0, 32);
}

CalendarCaches::CalendarCaches(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const core::Clock> clock)
    : pool_(std::move(pool)), clock_(std::move(clock)) {}

std::shared_ptr<GraphCache> CalendarCaches::for_token(std::string_view access_token) {
    return for_account(account_of_token(access_token));
}

std::shared_ptr<GraphCache> CalendarCaches::for_account(const std::string& account) {
    std::lock_guard lock(mutex_);
    auto found = caches_.find(account);
    if (found != caches_.end()) return found->second;
    auto cache = std::make_shared<GraphCache>(pool_, account, clock_);
    caches_.emplace(account, cache);
    return cache;
}

core::Result<void> CalendarCaches::clear_namespace(std::string_view name_space) {
    return clear_namespace_of_every_account(*pool_, name_space);
}

}  // namespace lumora::graph
