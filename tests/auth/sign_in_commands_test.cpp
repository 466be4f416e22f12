// The sign-in commands end to end: the browser's leg is a request to the callback listeners, the identity
// platform and Graph are the loopback peer.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <fmt/format.h>

#include "auth/auth_commands.h"
#include "auth/oauth_callback_server.h"
#include "core/http/client.h"
#include "log/logger.h"
#include "sign_in_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace lumora::auth;
using lumora::auth::testing::SignInHarness;
using testing_support::MicrosoftIdentityPeer;
using testing_support::ScriptedResponse;

class SignInCommandsTest : public ::testing::Test {
protected:
    // start_microsoft_login, then the browser's redirect to the listener; gives back the callback's payload.
    nlohmann::ordered_json sign_in_until_callback(const std::string& email) {
        auto url = start_microsoft_login(h.context, {email});
        EXPECT_TRUE(url) << url.error().message();
        std::string state;
        for (auto& [k, v] : parse_callback_query(url->substr(url->find('?') + 1))) {
            if (k == "state") state = v;
        }
        int port = h.callback_server.wait_bound_ports()[0];
        core::http::Client browser;
        auto page = browser.send(core::http::Request::get(
            fmt::format("http://127.0.0.1:{}/auth/callback?code=the-code&state={}", port, state)));
        EXPECT_TRUE(page && page->status == 200);
        EXPECT_TRUE(h.events.wait_for("microsoft-oauth-callback"));
        return h.events.named("microsoft-oauth-callback").back().payload;
    }

    MicrosoftUser signed_in(const std::string& email = "ana.perez@lumora.edu.example") {
        auto payload = sign_in_until_callback(email);
        auto user = complete_microsoft_login(h.context, {payload["code"], payload["state"].get<std::string>()});
        EXPECT_TRUE(user) << user.error().message();
        return *user;
    }

    std::vector<nlohmann::ordered_json> telemetry() {
        std::vector<nlohmann::ordered_json> out;
        for (auto& [name, props] : h.telemetry.recorded()) {
            EXPECT_EQ(name, "login");
            out.push_back(props);
        }
        return out;
    }

    SignInHarness h;
};

TEST_F(SignInCommandsTest, AnInteractiveSignInInstallsTheSession) {
    MicrosoftUser user = signed_in();
    EXPECT_EQ(user.email, "ana.perez@lumora.edu.example");
    EXPECT_EQ(*h.token_manager->get_access_token(), "access-1");
    EXPECT_TRUE(h.token_manager->has_auth_client());
    EXPECT_EQ(get_current_user(h.context), user);
    EXPECT_TRUE(check_auth_status(h.context).is_authenticated);
    auto complete = h.events.named("oauth-login-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].payload.dump(), R"({"success":true,"email":"ana.perez@lumora.edu.example"})");
    EXPECT_EQ(telemetry().back().dump(),
              R"({"result":"success","method":"interactive","email":"ana.perez@lumora.edu.example"})");
    EXPECT_TRUE(h.remote_config.wait_for_fetches(1));  // the poller started
    // The token request carried the code of the callback.
    EXPECT_NE(h.peer.token_requests().at(0).body.find("&code=the-code&"), std::string::npos);

    // The log has the steps but no code, token, state, verifier or address.
    lumora::log::logger_instance();
    std::string log = testing_support::read_file(lumora::log::lock_logger()->path());
    EXPECT_NE(log.find("Authorization URL generated: http"), std::string::npos);
    EXPECT_NE(log.find("Microsoft login completed successfully"), std::string::npos);
    for (const std::string& secret : {std::string("the-code"), std::string("access-1"), std::string("refresh-1"),
                                      std::string("ana.perez"), std::string("state="), std::string("code_challenge")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(SignInCommandsTest, CompletionFailuresAndTheirTelemetry) {
    auto no_start = complete_microsoft_login(h.context, {"code", "state"});
    EXPECT_EQ(no_start.error().message(), "Authentication session not found. Please start login again.");
    EXPECT_EQ(telemetry().back().dump(), R"({"result":"failure","method":"interactive","stage":"no_auth_client"})");

    ASSERT_TRUE(start_microsoft_login(h.context, {"ana.perez@lumora.edu.example"}));
    EXPECT_FALSE(get_current_user(h.context));
    auto no_state = complete_microsoft_login(h.context, {"code", std::nullopt});
    EXPECT_EQ(no_state.error().message(), "No se pudo completar la autenticación.");
    ASSERT_NE(no_state.error().cause(), nullptr);  // the details go to the log
    EXPECT_EQ(no_state.error().cause()->message(), "CSRF token mismatch - potential security issue");
    EXPECT_EQ(telemetry().back()["stage"], "token_exchange");
    EXPECT_EQ(telemetry().back()["email"], "ana.perez@lumora.edu.example");
    EXPECT_TRUE(h.peer.token_requests().empty());

    std::string long_body(300, 'x');
    h.peer.queue_token_answer(ScriptedResponse::text(long_body, 400));
    auto payload = sign_in_until_callback("ana.perez@lumora.edu.example");
    auto rejected = complete_microsoft_login(h.context, {payload["code"], payload["state"].get<std::string>()});
    EXPECT_EQ(rejected.error().message(), "No se pudo completar la autenticación.");
    EXPECT_EQ(telemetry().back()["detail"].get<std::string>().size(), 200u);
}

TEST_F(SignInCommandsTest, TheUserSeesTheServicesOwnWordsAndTheLogTheRest) {
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string shown;
        std::string logged;  // part of the details kept for the log
    };
    const Case cases[] = {
        {"token endpoint",
         [&] {
             h.peer.queue_token_answer(ScriptedResponse::json(
                 R"({"error":"invalid_grant","error_description":"AADSTS70008: The code has expired.\r\nTrace ID: 1f2e"})",
                 400));
         },
         "No se pudo completar la autenticación: AADSTS70008: The code has expired.",
         "Token exchange failed (400 Bad Request): invalid_grant"},
        {"profile",
         [&] {
             h.peer.set_me(ScriptedResponse::json(
                 R"({"error":{"code":"InvalidAuthenticationToken","message":"Access token is empty.\u0007"}})", 401));
         },
         "No se pudo obtener la información del usuario: Access token is empty.",
         "Failed to fetch user profile: 401 Unauthorized - Access token is empty."},
        {"profile without a message",
         [&] { h.peer.set_me(ScriptedResponse::text("<html>busy</html>", 503)); },
         "No se pudo obtener la información del usuario.", "Failed to fetch user profile: 503 Service Unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        auto payload = sign_in_until_callback("ana.perez@lumora.edu.example");
        auto failed = complete_microsoft_login(h.context, {payload["code"], payload["state"].get<std::string>()});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), c.shown);
        EXPECT_EQ(failed.error().message().find("http"), std::string::npos);
        EXPECT_NE(failed.error().chain().find(c.logged), std::string::npos) << failed.error().chain();
    }
}

TEST_F(SignInCommandsTest, AProfileFailureAfterTheExchangeLeavesNoTokensBehind) {
    h.peer.set_me(ScriptedResponse::json(MicrosoftIdentityPeer::me_json("eve@unknown.example")));
    auto payload = sign_in_until_callback("eve@unknown.example");
    auto user = complete_microsoft_login(h.context, {payload["code"], payload["state"].get<std::string>()});
    ASSERT_FALSE(user);
    EXPECT_TRUE(user.error().message().starts_with("Acceso denegado."));
    EXPECT_FALSE(check_auth_status(h.context).has_stored_tokens);
    EXPECT_FALSE(get_current_user(h.context));
    EXPECT_FALSE(h.token_manager->has_auth_client());
    EXPECT_EQ(telemetry().back()["stage"], "user_info");
}

TEST_F(SignInCommandsTest, RestoreResumesAValidOrRefreshedSession) {
    auto none = restore_microsoft_session(h.context);
    EXPECT_TRUE(none.error().message().starts_with(
        "No stored authentication session found: Failed to read encrypted token file: "));
    EXPECT_TRUE(h.telemetry.recorded().empty());

    ASSERT_TRUE(h.store->save_stored_tokens("Lumora-Desktop", {"stored", std::string("rt"), h.now_unix() + 301, std::nullopt}));
    auto restored = restore_microsoft_session(h.context);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_TRUE(h.peer.token_requests().empty());
    EXPECT_EQ(*h.token_manager->get_access_token(), "stored");
    EXPECT_EQ(get_current_user(h.context), *restored);
    EXPECT_EQ(telemetry().back().dump(),
              R"({"result":"success","method":"session_restore","email":"ana.perez@lumora.edu.example"})");
    EXPECT_TRUE(h.events.named("oauth-login-complete").empty());

    // Within five minutes of its expiry the stored token is refreshed first; so is a record without expiry.
    for (std::optional<std::int64_t> expiry : {std::optional<std::int64_t>(h.now_unix() + 299), std::optional<std::int64_t>()}) {
        ASSERT_TRUE(h.store->save_stored_tokens("Lumora-Desktop", {"stored", std::string("rt"), expiry, std::nullopt}));
        std::size_t before = h.peer.token_requests().size();
        ASSERT_TRUE(restore_microsoft_session(h.context));
        EXPECT_EQ(h.peer.token_requests().size(), before + 1);
        EXPECT_EQ(h.peer.token_requests().back().body.find("grant_type=refresh_token") != std::string::npos, true);
    }
}

TEST_F(SignInCommandsTest, RestoreFailures) {
    ASSERT_TRUE(h.store->save_stored_tokens("Lumora-Desktop", {"stored", std::nullopt, h.now_unix() - 1, std::nullopt}));
    auto expired = restore_microsoft_session(h.context);
    EXPECT_EQ(expired.error().message(), "Session expired and cannot be refreshed. Please login again.");
    EXPECT_EQ(telemetry().back()["stage"], "no_refresh_token");
    EXPECT_TRUE(check_auth_status(h.context).has_stored_tokens);  // kept

    // Tokens of the second organisation, but the user's address now belongs to the default one.
    TenantConfig secondary = secondary_tenant_config(h.services->endpoints);
    ASSERT_TRUE(h.store->save_stored_tokens("Lumora-Desktop", {"stored", std::string("rt"), h.now_unix() + 3600, secondary.tenant_id}));
    auto mismatch = restore_microsoft_session(h.context);
    EXPECT_EQ(mismatch.error().message(), "Tenant mismatch: please login again with your email.");
    EXPECT_EQ(telemetry().back()["stage"], "tenant_mismatch");
    EXPECT_FALSE(check_auth_status(h.context).has_stored_tokens);
    EXPECT_FALSE(h.token_manager->has_auth_client());

    // A refused domain deletes the stored session; a passing Graph failure keeps it.
    ASSERT_TRUE(h.store->save_stored_tokens("Lumora-Desktop", {"stored", std::string("rt"), h.now_unix() + 3600, std::nullopt}));
    h.peer.set_me(ScriptedResponse::json("{}", 503));
    EXPECT_EQ(restore_microsoft_session(h.context).error().message(), "No se pudo obtener la información del usuario.");
    EXPECT_TRUE(check_auth_status(h.context).has_stored_tokens);
    h.peer.set_me(ScriptedResponse::json(MicrosoftIdentityPeer::me_json("eve@unknown.example")));
    EXPECT_FALSE(restore_microsoft_session(h.context));
    EXPECT_FALSE(check_auth_status(h.context).has_stored_tokens);

    ASSERT_TRUE(h.store->save_stored_tokens("Lumora-Desktop", {"stored", std::string("rt"), h.now_unix() - 1, std::nullopt}));
    h.peer.queue_token_answer(ScriptedResponse::json(R"({"error":"invalid_grant"})", 400));
    auto refresh_failed = restore_microsoft_session(h.context);
    EXPECT_EQ(refresh_failed.error().message(),
              "Failed to refresh authentication session: Token refresh failed (400 Bad Request): invalid_grant");
    EXPECT_EQ(telemetry().back()["stage"], "token_refresh");
    // One refusal is enough: the state says so and the refused token is not sent again.
    EXPECT_FALSE(check_auth_status(h.context).is_authenticated);
    EXPECT_TRUE(check_auth_status(h.context).has_stored_tokens);
    const auto requests = h.peer.token_requests().size();
    EXPECT_FALSE(restore_microsoft_session(h.context));
    EXPECT_FALSE(refresh_microsoft_session(h.context));
    EXPECT_EQ(h.peer.token_requests().size(), requests);
}

// After a restart, a stored token that has not expired but was revoked: Graph refuses it, the refresh token is
// still good, so the session is restored with a refreshed token instead of the user being signed out; only a
// refused refresh ends it, and the status says so.
TEST_F(SignInCommandsTest, RestoreRefreshesATokenGraphRefusesBeforeItsExpiry) {
    ASSERT_TRUE(h.store->save_stored_tokens("Lumora-Desktop", {"revoked", std::string("rt"), h.now_unix() + 3600, std::nullopt}));
    h.peer.refuse_access_token("revoked");
    auto restored = restore_microsoft_session(h.context);
    ASSERT_TRUE(restored) << restored.error().chain();
    EXPECT_EQ(h.peer.token_requests().size(), 1u);
    EXPECT_EQ(*h.token_manager->get_access_token(), "access-1");
    EXPECT_EQ(h.store->load_stored_tokens("Lumora-Desktop")->access_token, "access-1");
    EXPECT_TRUE(check_auth_status(h.context).is_authenticated);
    EXPECT_TRUE(refresh_microsoft_session(h.context)) << "the restored session has its client";
    EXPECT_EQ(telemetry().back()["result"], "success");

    // Revoked with its refresh token: the restore fails once, without the service's JSON, and the session is over.
    ASSERT_TRUE(h.store->save_stored_tokens("Lumora-Desktop", {"revoked", std::string("rt"), h.now_unix() + 3600, std::nullopt}));
    h.peer.queue_token_answer(ScriptedResponse::json(
        R"({"error":"invalid_grant","error_description":"AADSTS50173: The grant was revoked.","error_codes":[50173]})", 400));
    auto ended = restore_microsoft_session(h.context);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(),
              "Failed to refresh authentication session: Token refresh failed (400 Bad Request): invalid_grant");
    EXPECT_FALSE(check_auth_status(h.context).is_authenticated);
}

TEST_F(SignInCommandsTest, RefreshSessionOnDemand) {
    EXPECT_EQ(refresh_microsoft_session(h.context).error().message(), "No active authentication session");
    signed_in();
    auto refreshed = refresh_microsoft_session(h.context);
    ASSERT_TRUE(refreshed) << refreshed.error().message();
    EXPECT_EQ(*h.token_manager->get_access_token(), "access-2");
    EXPECT_EQ(h.peer.token_requests().back().body.find("refresh_token=refresh-1") != std::string::npos, true);

    h.store->delete_stored_tokens("Lumora-Desktop");
    EXPECT_TRUE(refresh_microsoft_session(h.context).error().message().starts_with(
        "Failed to retrieve authentication tokens: Failed to read encrypted token file: "));
    ASSERT_TRUE(h.store->save_stored_tokens("Lumora-Desktop", {"a", std::nullopt, h.now_unix() + 3600, std::nullopt}));
    EXPECT_EQ(refresh_microsoft_session(h.context).error().message(), "No refresh token available. Please login again.");
}

TEST_F(SignInCommandsTest, LogoutClearsEverythingEvenAfterARestart) {
    signed_in();
    ASSERT_TRUE(h.remote_config.wait_for_fetches(1));
    EXPECT_EQ(get_feature_flags(h.remote_config).dump(), R"({"voice_mode":true})");
    std::uint64_t generation = h.poller.config_service_generation();
    logout_microsoft(h.context);
    EXPECT_FALSE(get_current_user(h.context));
    EXPECT_FALSE(h.token_manager->has_auth_client());
    EXPECT_FALSE(h.token_manager->get_access_token());
    EXPECT_FALSE(check_auth_status(h.context).has_stored_tokens);
    EXPECT_EQ(h.poller.config_service_generation(), generation + 1);
    EXPECT_EQ(get_feature_flags(h.remote_config).dump(), "{}");
    EXPECT_EQ(h.remote_config.state.etag(), std::nullopt);

    // A new run: tokens on disk, nobody signed in. Signing out still removes them.
    ASSERT_TRUE(h.store->save_stored_tokens("Lumora-Desktop", {"a", std::string("r"), h.now_unix() + 3600, std::nullopt}));
    logout_microsoft(h.context);
    EXPECT_FALSE(check_auth_status(h.context).has_stored_tokens);
}

}  // namespace

namespace {

TEST_F(SignInCommandsTest, TwoCompletionsAtOnceRedeemTheCodeOnce) {
    auto payload = sign_in_until_callback("ana.perez@lumora.edu.example");
    // A slow token endpoint keeps the first completion inside its exchange while the second arrives.
    h.peer.queue_token_answer(MicrosoftIdentityPeer::token_json("slow", "r", 3600).with_delay(200ms));
    CompleteMicrosoftLoginArgs args{payload["code"], payload["state"].get<std::string>()};
    core::Result<MicrosoftUser> results[2];
    std::thread first([&] { results[0] = complete_microsoft_login(h.context, args); });
    std::thread second([&] { results[1] = complete_microsoft_login(h.context, args); });
    first.join();
    second.join();
    EXPECT_EQ(results[0].has_value() + results[1].has_value(), 1);
    const auto& failed = results[0] ? results[1] : results[0];
    EXPECT_EQ(failed.error().message(), "No se pudo completar la autenticación.");
    EXPECT_EQ(h.peer.token_requests().size(), 1u);
}

TEST_F(SignInCommandsTest, WithoutTelemetryEveryPathBehavesTheSame) {
    h.context.telemetry = nullptr;
    EXPECT_FALSE(complete_microsoft_login(h.context, {"code", "state"}));
    EXPECT_TRUE(h.store->save_stored_tokens("Lumora-Desktop", {"stored", std::string("rt"), h.now_unix() + 3600, std::nullopt}));
    EXPECT_TRUE(restore_microsoft_session(h.context));
    EXPECT_TRUE(h.telemetry.recorded().empty());
}

}  // namespace
