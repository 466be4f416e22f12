// OrgNavServer: the organisation-navigation tools (own profile, manager, direct reports, a user's profile, people
// search) over Microsoft Graph. It is also the token listener "OrgNavTokenListener": the sign-in hands it every
// new access token and empties its slot on sign-out. Each call asks the token provider for a fresh token first
// (so an expired slot is never used) and falls back to the slot; with neither the tool answers "No access token
// available" without a request.
//
// Thread-safety: every member may be called from any thread at once; the slot is guarded.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/token_provider.h"
#include "graph/graph_client.h"
#include "tools/integrations/integrations_server.h"

namespace lumora::tools {

class OrgNavServer final : public OrgNavOperations, public auth::TokenListener {
public:
    OrgNavServer(std::shared_ptr<auth::TokenProvider> tokens,
                 std::function<core::Result<graph::GraphClientOptions>()> graph_options);

    void on_token_updated(std::string_view access_token) override;
    void on_token_cleared() override;
    std::string name() const override { return "OrgNavTokenListener"; }

    std::string get_my_profile(const Token&) override;
    std::string get_my_manager(const Token&) override;
    std::string get_my_direct_reports(const Token&) override;
    std::string get_user_profile(const GetUserProfileRequest&, const Token&) override;
    std::string search_people(const SearchPeopleRequest&, const Token&) override;

private:
    core::Result<graph::GraphClient> client() const;

    std::shared_ptr<auth::TokenProvider> tokens_;
    std::function<core::Result<graph::GraphClientOptions>()> graph_options_;
    mutable std::mutex mutex_;
    std::optional<std::string> access_token_;  // guarded by `mutex_`
};

}  // namespace lumora::tools
