// The code exchange and the refresh grant against the loopback token endpoint.
#include <gtest/gtest.h>

#include "auth/microsoft_auth_client.h"
#include "auth/sign_in_error.h"
#include "auth/service_message.h"
#include "sign_in_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace lumora::auth;
using testing_support::MicrosoftIdentityPeer;
using testing_support::ScriptedResponse;

// Runs the client's code exchange and refresh grant against a scripted peer and checks three sides
// of them: the returned result, the request the peer recorded and what the token store holds
// afterwards. An exchange needs a sign-in begun first, because start() leaves the state and PKCE
// verifier in the client's session and hands back the state a callback would carry. Token requests
// use up the answers queued on the peer; with none queued, the peer sends a success of its own. A
// refresh needs just the refresh token, no session.
class TokenEndpointTest : public lumora::auth::testing::ClientFixture {
protected:
    // Starts a sign-in and gives back its state.
    std::string start() {
        client.get_authorization_url(std::nullopt);
        return *client.session_snapshot().csrf_token;
    }
};

TEST_F(TokenEndpointTest, ExchangeSendsTheFormInOrderAndStoresTheTokens) {
    std::string state = start();
    // Copied before the exchange, because a successful exchange clears the verifier and the
    // expected body below needs it.
    std::string verifier = *client.session_snapshot().pkce_verifier;
    // Gives no lifetime and a lower-case type: the result must still say 3600 seconds and
    // "Bearer".
    peer.queue_token_answer(MicrosoftIdentityPeer::token_json("at-1", std::nullopt, std::nullopt, "bearer"));

    // The code holds /, + and =, which a form body must escape: they arrive as %2F, %2B and %3D. A
    // bare + would be decoded as a space.
    auto result = client.exchange_code("code/with+special=", state);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->access_token, "at-1");
    EXPECT_EQ(result->token_type, "Bearer");
    EXPECT_EQ(result->expires_in, 3600u);
    EXPECT_FALSE(result->refresh_token);

    auto requests = peer.token_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/" + client.config().tenant_id + "/oauth2/v2.0/token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(requests[0].has_header("Authorization"));
    EXPECT_EQ(requests[0].body, "client_id=" + client.config().client_id +
                                    "&grant_type=authorization_code&code=code%2Fwith%2Bspecial%3D"
                                    "&redirect_uri=http%3A%2F%2Flocalhost%3A9898%2Fauth%2Fcallback&code_verifier=" +
                                    verifier);

    auto stored = store->load_stored_tokens("Lumora-Desktop");
    ASSERT_TRUE(stored);
    // The stored expiry is absolute: the fixture clock's 1704067200 plus the 3600 second lifetime,
    // 1704070800.
    EXPECT_EQ(*stored, (StoredTokens{"at-1", std::nullopt, 1704067200 + 3600, client.config().tenant_id}));

    // The state and verifier are spent: the same callback cannot be redeemed twice.
    auto again = client.exchange_code("code", state);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "No CSRF token found in session");
    EXPECT_EQ(peer.token_requests().size(), 1u);
}

TEST_F(TokenEndpointTest, StateProblemsFailBeforeAnyRequest) {
    auto none = client.exchange_code("code", "s");
    EXPECT_EQ(none.error().message(), "No CSRF token found in session");
    std::string state = start();
    // A callback without a state and one with a wrong state give the same error; the other text is
    // for a session that holds no state.
    for (std::optional<std::string_view> presented : {std::optional<std::string_view>(), std::optional<std::string_view>("other")}) {
        auto result = client.exchange_code("code", presented);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "CSRF token mismatch - potential security issue");
    }
    // A forged callback does not spend the genuine sign-in.
    EXPECT_EQ(client.session_snapshot().csrf_token, state);
    EXPECT_EQ(peer.token_requests().size(), 0u);
    EXPECT_FALSE(store->load_stored_tokens("Lumora-Desktop"));
}

TEST_F(TokenEndpointTest, EndpointFailuresKeepTheStoreAsItWas) {
    struct Case {
        ScriptedResponse answer;
        std::string message_prefix;
    };
    std::vector<Case> cases;
    // The service's own code, never its JSON document (the log keeps that).
    cases.push_back({ScriptedResponse::json(R"({"error":"invalid_grant","error_codes":[70008]})", 400),
                     "Token exchange failed (400 Bad Request): invalid_grant"});
    cases.push_back({ScriptedResponse::text("<html>down</html>", 502), "Token exchange failed (502 Bad Gateway): Unknown error"});
    cases.push_back({ScriptedResponse::json(R"({"access_token":"a"})"), "Failed to parse token response: missing field `token_type`"});
    cases.push_back({ScriptedResponse::json(R"({"access_token":"a","token_type":"Bearer","expires_in":"3599"})"),
                     "Failed to parse token response: invalid type"});
    // The answer itself is valid; the three-second delay outlasts the client's wait, so the
    // failure is one of sending, not of parsing.
    cases.push_back({MicrosoftIdentityPeer::token_json("a", "r", 3600).with_delay(3s),
                     "Failed to send token exchange request: "});
    for (auto& c : cases) {
        SCOPED_TRACE(c.message_prefix);
        // Each case gets a sign-in of its own, so a state spent or kept by the case before cannot
        // decide the result.
        std::string state = start();
        peer.queue_token_answer(c.answer);
        auto result = client.exchange_code("code", state);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message().starts_with(c.message_prefix)) << result.error().message();
        EXPECT_FALSE(store->load_stored_tokens("Lumora-Desktop"));
    }
}

TEST_F(TokenEndpointTest, AnExchangeThatCannotStoreItsTokensFails) {
    std::string state = start();
    // A file where the token folder should be: the store cannot create its folder.
    testing_support::write_file(dir / "tokens", "not a folder");
    // Nothing is queued, so the peer answers with its own success and the failure comes from the
    // store. The caller gets an error even though tokens were issued.
    auto result = client.exchange_code("code", state);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("Failed to store tokens securely: ")) << result.error().message();
}

TEST_F(TokenEndpointTest, RefreshKeepsTheOldRefreshTokenWhenNoneComesBack) {
    // A lifetime of 0 is kept as 0, not replaced by the 3600 used when none is given, so the
    // stored expiry equals the clock's time.
    peer.queue_token_answer(MicrosoftIdentityPeer::token_json("at-2", std::nullopt, 0));
    auto result = client.refresh_access_token("r+/=");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(result->refresh_token);
    EXPECT_EQ(result->expires_in, 0u);
    auto requests = peer.token_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "client_id=" + client.config().client_id + "&grant_type=refresh_token&refresh_token=r%2B%2F%3D");
    auto stored = store->load_stored_tokens("Lumora-Desktop");
    // The result repeats what the service sent, without a refresh token, while the store carries
    // over the one used for the request; otherwise the next renewal would have nothing to send.
    EXPECT_EQ(*stored, (StoredTokens{"at-2", std::string("r+/="), 1704067200, client.config().tenant_id}));

    // A rotated refresh token replaces the stored one.
    auto rotated = client.refresh_access_token("r+/=");
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->refresh_token, "refresh-1");
    EXPECT_EQ(store->load_stored_tokens("Lumora-Desktop")->refresh_token, "refresh-1");
}

TEST_F(TokenEndpointTest, RefreshFailuresCarryTheirTexts) {
    // A known set is stored first, so the last check can show that neither failure overwrote it.
    ASSERT_TRUE(store->save_stored_tokens("Lumora-Desktop", {"old", std::string("r"), 1, std::nullopt}));
    peer.queue_token_answer(ScriptedResponse::json(
        R"({"error":"invalid_grant","error_description":"AADSTS70043: The refresh token has expired.\r\nTrace ID: 9a",)"
        R"("error_codes":[70043],"trace_id":"9a"})",
        400));
    auto rejected = client.refresh_access_token("r");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message(), "Token refresh failed (400 Bad Request): invalid_grant");
    // The raw string leaves \r\n for the JSON parser to turn into a line break. The user's text
    // takes the description up to that break, which drops the trace ID, while message() keeps to
    // the short code.
    EXPECT_EQ(sign_in_failure_text("No se pudo renovar la sesión", rejected.error()),
              "No se pudo renovar la sesión: AADSTS70043: The refresh token has expired.");
    peer.queue_token_answer(ScriptedResponse::json("not json"));
    auto garbled = client.refresh_access_token("r");
    EXPECT_TRUE(garbled.error().message().starts_with("Failed to parse token refresh response: "));
    EXPECT_EQ(store->load_stored_tokens("Lumora-Desktop")->access_token, "old");
}

}  // namespace
