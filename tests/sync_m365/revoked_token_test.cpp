// A mail run whose cached token Graph refuses before its expiry (a revoked session), with the session's token
// manager over the loopback identity peer: one refresh, and the run goes on; a refused refresh ends the run and the
// session, in the session's own words and without the token endpoint's body.
#include <gtest/gtest.h>

#include "auth/microsoft_auth_client.h"
#include "auth/sign_in_services.h"
#include "auth/token_manager.h"
#include "auth/token_store.h"
#include "config/data_protector.h"
#include "config/endpoints.h"
#include "m365_fixture.h"
#include "support/microsoft_identity_peer.h"

namespace m365_test {
namespace {

using namespace lumora;
using testing_support::MicrosoftIdentityPeer;
using testing_support::ScriptedResponse;

// Sets up a session whose access token looks valid for another hour, in both the token store and
// the token manager's cache, so only Graph's refusal can reveal that it is dead. Each test queues
// the identity peer's answer to the refresh, runs the mail provider through the coordinator, then
// counts requests at both peers. A second run in the same test shows what the manager remembers of
// the first. The answer has to be queued before the run that triggers the refresh.
class RevokedTokenTest : public M365Test {
protected:
    void SetUp() override {
        M365Test::SetUp();
        auto protector = config::DataProtector::open_in(dir_.path());
        ASSERT_TRUE(protector);
        store_ = std::make_shared<const auth::TokenStore>(dir_.path() / "tokens", std::move(*protector));
        config::Endpoints endpoints;
        endpoints.microsoft_identity_url = identity_.identity_url();
        endpoints.microsoft_graph_url = peer_.base_url();
        auto client = auth::MicrosoftAuthClient::create_default(auth::SignInServices::make(endpoints, store_));
        ASSERT_TRUE(client);
        const auto in_an_hour = std::chrono::system_clock::now() + std::chrono::hours(1);
        const auto unix_expiry = std::chrono::duration_cast<std::chrono::seconds>(in_an_hour.time_since_epoch()).count();
        // The stored and cached copies carry the same token and expiry; "rt-0" is the refresh
        // token that the run presents when Graph refuses "revoked".
        ASSERT_TRUE(store_->save_stored_tokens("Lumora-Desktop", {"revoked", std::string("rt-0"), unix_expiry, std::nullopt}));
        manager_->set_auth_client(*client);
        manager_->update_cached_token("revoked", in_an_hour);
    }

    // A run that fails whole yields an empty result, its error chain going to `errors` when given.
    // Without `errors` the failure shows only as zero counts, so callers must check those.
    pipeline::PipelineResult run_mail(std::vector<std::string>* errors = nullptr) {
        auto c = coordinator();
        c->register_provider(std::make_shared<sync::EmailProvider>(manager_, pool_, mail_config(), graph_options()));
        auto result = c->coordinator_run(sync::IntegrationKind::Email);
        if (!result) {
            if (errors) errors->push_back(result.error().chain());
            return {};
        }
        return *result;
    }
    // Counts over the peer's whole request log, so a later run is judged by comparing the count
    // before and after it.
    std::size_t refused_requests() const {
        std::size_t refused = 0;
        for (const auto& r : peer_.requests()) refused += r.header("Authorization") == "Bearer revoked";
        return refused;
    }

    MicrosoftIdentityPeer identity_;
    std::shared_ptr<const auth::TokenStore> store_;
    std::shared_ptr<auth::TokenManager> manager_ = std::make_shared<auth::TokenManager>();
};

TEST_F(RevokedTokenTest, ATokenRefusedBeforeItsExpiryIsRefreshedOnceAndTheRunGoesOn) {
    for (int i = 0; i < 12; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
    tenant_.add_mail(mail("s0", 1, "sent-id"));
    // The renewed access token is the one the Graph peer accepts, and "rt-1" replaces "rt-0".
    identity_.queue_token_answer(MicrosoftIdentityPeer::token_json(peer_.token(), "rt-1", 3600));

    const auto result = run_mail();
    EXPECT_TRUE(result.errors.empty());
    // Twelve mails m0 to m11 plus s0 in the second folder make 13; none may be lost to the
    // refusal.
    EXPECT_EQ(result.items_synced, 13u);
    EXPECT_EQ(result.items_failed, 0u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails WHERE has_embeddings = 1"), 13);
    EXPECT_EQ(identity_.token_requests().size(), 1u);
    // Only a lower bound: several requests may carry the old token before the single refresh takes
    // effect.
    EXPECT_GE(refused_requests(), 1u);
    EXPECT_EQ(*manager_->get_access_token(), peer_.token());
    // The new refresh token must reach the store too, not just the manager's memory.
    EXPECT_EQ(store_->load_stored_tokens("Lumora-Desktop")->refresh_token, "rt-1");

    // The next run sends only the renewed token.
    const auto refused = refused_requests();
    tenant_.add_mail(mail("m99", 1));
    EXPECT_EQ(run_mail().items_synced, 1u);
    EXPECT_EQ(refused_requests(), refused);
    EXPECT_EQ(identity_.token_requests().size(), 1u);
}

TEST_F(RevokedTokenTest, ARefusedRefreshEndsTheRunAndTheSessionWithoutTheServicesBody) {
    for (int i = 0; i < 3; ++i) tenant_.add_mail(mail("m" + std::to_string(i), i + 1));
    // The body holds a brace and an AADSTS code, the two marks searched for in the error texts
    // below.
    identity_.queue_token_answer(ScriptedResponse::json(
        R"({"error":"invalid_grant","error_description":"AADSTS50173: The provided grant has expired due to it being )"
        R"(revoked.\r\nTrace ID: 7c1d","error_codes":[50173],"timestamp":"2026-12-30 10:00:00Z","trace_id":"7c1d"})",
        400));

    std::vector<std::string> errors;
    const auto result = run_mail(&errors);
    // A refusal may surface as a failed run or as errors inside a result, so both are gathered.
    errors.insert(errors.end(), result.errors.begin(), result.errors.end());
    // With no errors the loop below would pass without checking anything.
    ASSERT_FALSE(errors.empty());
    for (const auto& text : errors) {
        SCOPED_TRACE(text);
        EXPECT_NE(text.find("Session expired. Please sign in again."), std::string::npos);
        EXPECT_EQ(text.find('{'), std::string::npos);
        EXPECT_EQ(text.find("AADSTS"), std::string::npos);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM emails"), 0);
    EXPECT_TRUE(manager_->grant_refused("rt-0"));
    // Over: the next run sends neither the refused refresh token nor the refused access token again.
    const auto refused = refused_requests();
    run_mail(&errors);
    // Still one token request in total, the one refused in the first run.
    EXPECT_EQ(identity_.token_requests().size(), 1u);
    EXPECT_EQ(refused_requests(), refused);
}

}  // namespace
}  // namespace m365_test
