#include "tools/m365/orgnav_server.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "graph/graph_requests.h"
#include "log/logger.h"
#include "tools/m365/m365_tools.h"
#include "tools/tool_error.h"

namespace lumora::tools {

namespace {

constexpr std::string_view orgnav_log = "mcp_orgnav";

using core::Json;

Json user_json(const graph::GraphUser& user) {
    std::optional<std::string> phone;
    if (user.businessPhones && !user.businessPhones->empty()) phone = user.businessPhones->front();
    if (!phone) phone = user.mobilePhone;
    return {{"id", user.id},
            {"name", json_or_null(user.displayName)},
            {"email", json_or_null(user.mail ? user.mail : user.userPrincipalName)},
            {"job_title", json_or_null(user.jobTitle)},
            {"department", json_or_null(user.department)},
            {"office_location", json_or_null(user.officeLocation)},
            {"phone", json_or_null(phone)}};
}

Json users_json(const std::vector<graph::GraphUser>& users) {
    Json list = Json::array();
    for (const auto& u : users) list.push_back(user_json(u));
    return list;
}

}  // namespace

OrgNavServer::OrgNavServer(std::shared_ptr<auth::TokenProvider> tokens,
                           std::function<core::Result<graph::GraphClientOptions>()> graph_options)
    : tokens_(std::move(tokens)), graph_options_(std::move(graph_options)) {}

void OrgNavServer::on_token_updated(std::string_view access_token) {
    std::lock_guard lock(mutex_);
    access_token_ = std::string(access_token);
    log::debug(orgnav_log, "Access token updated via TokenListener");
}

void OrgNavServer::on_token_cleared() {
    std::lock_guard lock(mutex_);
    access_token_.reset();
    log::debug(orgnav_log, "Access token cleared via TokenListener");
}

core::Result<graph::GraphClient> OrgNavServer::client() const {
    std::optional<std::string> token;
    if (tokens_) {
        if (auto fresh = tokens_->get_token()) token = std::move(*fresh);
    }
    if (!token) {
        std::lock_guard lock(mutex_);
        token = access_token_;
    }
    if (!token || token->empty()) return core::fail("No access token available");
    auto options = TRY(graph_options_());
    return graph::GraphClient(std::make_shared<auth::SessionTokenProvider>(std::move(*token), tokens_),
                              std::move(options));
}

std::string OrgNavServer::get_my_profile(const Token&) {
    auto c = client();
    if (!c) return tool_error_json(c.error().message());
    auto me = graph::get_my_profile(*c);
    if (!me) return tool_error_json(fmt::format("Failed to get profile: {}", me.error().message()));
    return tool_json_text(user_json(*me));
}

std::string OrgNavServer::get_my_manager(const Token&) {
    auto c = client();
    if (!c) return tool_error_json(c.error().message());
    auto manager = graph::get_my_manager(*c);
    if (!manager) return tool_error_json(fmt::format("Graph API error fetching manager: {}", manager.error().message()));
    if (!*manager) return tool_json_text({{"message", "No manager assigned"}, {"has_manager", false}});
    return tool_json_text(user_json(**manager));
}

std::string OrgNavServer::get_my_direct_reports(const Token&) {
    auto c = client();
    if (!c) return tool_error_json(c.error().message());
    auto reports = graph::get_my_direct_reports(*c);
    if (!reports) return tool_error_json(fmt::format("Failed to get direct reports: {}", reports.error().message()));
    return tool_json_text({{"type", "direct_reports"}, {"users", users_json(*reports)}, {"count", reports->size()}});
}

std::string OrgNavServer::get_user_profile(const GetUserProfileRequest& request, const Token&) {
    auto c = client();
    if (!c) return tool_error_json(c.error().message());
    auto user = graph::get_user(*c, request.user_id);
    if (!user) return tool_error_json(fmt::format("Failed to get profile: {}", user.error().message()));
    Json profile = user_json(*user);
    // Only the user's own record must be read; the extras are left out when they fail.
    if (request.include_manager.value_or(false)) {
        auto manager = graph::get_user_manager(*c, user->id);
        profile["manager"] = manager && *manager ? user_json(**manager) : Json(nullptr);
    }
    if (request.include_direct_reports.value_or(false)) {
        log::info(orgnav_log, "Fetching direct reports for user");
        auto reports = graph::get_direct_reports(*c, user->id);
        profile["direct_reports"] = reports ? users_json(*reports) : Json(nullptr);
    }
    return tool_json_text(profile);
}

std::string OrgNavServer::search_people(const SearchPeopleRequest& request, const Token&) {
    auto c = client();
    if (!c) return tool_error_json(c.error().message());
    auto people = graph::search_people(*c, request.query, request.limit.value_or(10));
    if (!people) return tool_error_json(fmt::format("Failed to search people: {}", people.error().message()));
    Json users = Json::array();
    for (const auto& p : *people) {
        std::optional<std::string> email;
        if (p.scoredEmailAddresses && !p.scoredEmailAddresses->empty()) email = p.scoredEmailAddresses->front().address;
        users.push_back({{"id", p.id},
                         {"name", json_or_null(p.displayName)},
                         {"email", json_or_null(email)},
                         {"job_title", json_or_null(p.jobTitle)},
                         {"department", json_or_null(p.department)},
                         {"office_location", json_or_null(p.officeLocation)}});
    }
    return tool_json_text({{"type", "people_search"}, {"query", request.query}, {"users", users}, {"count", users.size()}});
}

}  // namespace lumora::tools
