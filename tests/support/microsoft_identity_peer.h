// MicrosoftIdentityPeer: a loopback stand-in for the Microsoft identity platform's token endpoint and the Graph
// requests of the sign-in, for tests of the authorization-code + PKCE exchange, the refresh grant and the profile.
//
// Token endpoint: POST /{tenant}/oauth2/v2.0/token (any tenant). Every request is recorded with its form body.
// Answers come from a queue the test fills (`queue_token_answer`: 400 with a body, no `expires_in`, "bearer",
// a hang…); when the queue is empty it issues a fresh token set, "access-N" / "refresh-N" with `expires_in`
// 3600, numbered from 1 per answer, so a rotated refresh token can be told from an older one.
// Graph: GET /v1.0/me (with its query), /v1.0/me/photo/$value, /v1.0/me/manager, scripted per path; a refused
// access token gets 401 on each.
//
// Thread-safety: every member may be called from any thread while requests are being served.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_test_server.h"

namespace testing_support {

class MicrosoftIdentityPeer {
public:
    MicrosoftIdentityPeer();

    // The identity platform's base (an authority is this, "/" and a tenant id) and Graph's v1.0 base.
    std::string identity_url() const;
    std::string graph_url() const;

    // A token answer; `expires_in` and `refresh_token` are left out when absent.
    static ScriptedResponse token_json(std::string access_token, std::optional<std::string> refresh_token,
                                       std::optional<long long> expires_in, std::string token_type = "Bearer");

    void queue_token_answer(ScriptedResponse answer);
    std::vector<RecordedRequest> token_requests() const;

    // The answers of the three Graph requests (defaults: a user of the default organisation, a 404 photo, a 404
    // manager).
    void set_me(ScriptedResponse answer);
    void set_photo(ScriptedResponse answer);
    void set_manager(ScriptedResponse answer);
    std::vector<RecordedRequest> graph_requests() const;
    // The Graph requests sent with this access token answer 401, as for a revoked session.
    void refuse_access_token(std::string token);

    // A `/me` document with the given address in `mail` (and in `userPrincipalName`).
    static std::string me_json(std::string_view email, std::string_view display_name = "Ana Pérez");

    HttpTestServer& server() { return server_; }

private:
    ScriptedResponse next_token_answer();
    bool refused(const RecordedRequest& request) const;  // REQUIRES: mutex_ held

    mutable std::mutex mutex_;
    std::deque<ScriptedResponse> token_answers_;
    int issued_ = 0;
    ScriptedResponse me_;
    ScriptedResponse photo_;
    ScriptedResponse manager_;
    std::string refused_token_;
    // Last, so it stops (joining the handlers that read the members above) before they go.
    HttpTestServer server_;
};

}  // namespace testing_support
