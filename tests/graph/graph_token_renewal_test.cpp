// A Graph client over the session's token manager, between the loopback Graph peer (which takes only its own
// token) and the loopback identity peer: how many token requests the refusals of Graph drive.
#include <gtest/gtest.h>

#include <thread>

#include "auth/sign_in_test_support.h"
#include "auth/token_manager.h"
#include "graph_test_support.h"

namespace {

using namespace std::chrono_literals;
using lumora::auth::TokenManager;
using testing_support::MicrosoftIdentityPeer;
using testing_support::ScriptedResponse;

class GraphTokenRenewal : public lumora::auth::testing::ClientFixture {
protected:
    GraphTokenRenewal() {
        graph.json("/me", R"({"displayName":"Ana"})");
        new_session();
    }

    // A session of its own over the stored tokens "stored-at" (valid for an hour) and "rt-0".
    void new_session() {
        session = std::make_shared<TokenManager>(300, clock);
        session->set_auth_client(client);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
        ASSERT_TRUE(store->save_stored_tokens("Lumora-Desktop", {"stored-at", "rt-0", now + 3600, std::nullopt}));
        graph_client.emplace(session, graph_testing::options_for(graph.base_url(),
                                                                 std::make_shared<graph_testing::InstantClock>()));
    }

    // The outcome of one request as its caller reads it: the body, or the error's text.
    std::string fetch_me() {
        auto answer = graph_client->fetch_text({.url = "/me"});
        return answer ? *answer : answer.error().message();
    }
    std::size_t token_requests() const { return peer.token_requests().size(); }

    testing_support::GraphPeer graph;
    std::shared_ptr<TokenManager> session;
    std::optional<lumora::graph::GraphClient> graph_client;
};

// Graph refuses the renewed token as it refused the first: requests at once share one renewal, and the requests
// after it are not renewed again until the back-off is over; each still reads Graph's refusal.
TEST_F(GraphTokenRenewal, ARenewedTokenRefusedAgainIsNotRenewedOnEveryRequest) {
    std::vector<std::string> seen(8);
    {
        std::vector<std::jthread> callers;
        for (auto& outcome : seen) callers.emplace_back([&] { outcome = fetch_me(); });
    }
    for (int i = 0; i < 6; ++i) seen.push_back(fetch_me());
    for (const auto& outcome : seen) {
        EXPECT_NE(outcome.find("Graph API returned error: 401 Unauthorized"), std::string::npos) << outcome;
        EXPECT_EQ(outcome, seen.front());
    }
    EXPECT_EQ(token_requests(), 1u);

    // Once the back-off is over, one more renewal, and this one is taken.
    clock.advance(TokenManager::renewal_backoff);
    peer.queue_token_answer(MicrosoftIdentityPeer::token_json(graph.token(), "rt-2", 3600));
    EXPECT_EQ(fetch_me(), R"({"displayName":"Ana"})");
    EXPECT_EQ(fetch_me(), R"({"displayName":"Ana"})");
    EXPECT_EQ(token_requests(), 2u);
}

// The identity service fails the renewal: the requests after it get the same failure without asking again until
// the back-off is over; a refused refresh token ends the session and is never sent again.
TEST_F(GraphTokenRenewal, ARefusedRenewalIsRespectedForTheBackOff) {
    struct Case {
        const char* name;
        ScriptedResponse refusal;
        bool retried_after_back_off;
    };
    const Case cases[] = {
        {"service unavailable", ScriptedResponse::json(R"({"error":"temporarily_unavailable"})", 503), true},
        {"refresh token refused", ScriptedResponse::json(R"({"error":"invalid_grant","error_codes":[50173]})", 400),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        new_session();
        const std::size_t before = token_requests();

        peer.queue_token_answer(c.refusal);
        const std::string first = fetch_me();
        EXPECT_NE(first, R"({"displayName":"Ana"})");
        for (int i = 0; i < 5; ++i) EXPECT_EQ(fetch_me(), first);
        EXPECT_EQ(token_requests(), before + 1);

        clock.advance(TokenManager::renewal_backoff);
        peer.queue_token_answer(MicrosoftIdentityPeer::token_json(graph.token(), "rt-1", 3600));
        if (c.retried_after_back_off) {
            EXPECT_EQ(fetch_me(), R"({"displayName":"Ana"})");
            EXPECT_EQ(token_requests(), before + 2);
        } else {
            EXPECT_EQ(fetch_me(), first);
            EXPECT_EQ(token_requests(), before + 1);
        }
    }
}

// The token a renewal just gave is refused too: a request waits out the session's back-off once (on the clock,
// so it can be stopped) and sends again with the next renewal's token; a session the identity service ends meanwhile
// still fails the request, and a stopped wait ends it at once.
TEST_F(GraphTokenRenewal, ARenewedTokenRefusedAgainIsRenewedOnceTheBackOffIsOver) {
    enum class After { Renewed, SessionEnded, Cancelled };
    struct Case {
        const char* name;
        After after;
    };
    const Case cases[] = {{"renewed", After::Renewed}, {"session ended", After::SessionEnded},
                          {"cancelled", After::Cancelled}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        new_session();
        // The request sleeps on the session's own clock, so the test moves the back-off past it.
        auto options = graph_testing::options_for(graph.base_url(), std::make_shared<graph_testing::InstantClock>());
        options.clock = std::shared_ptr<const core::Clock>(std::shared_ptr<void>(), &clock);
        graph_client.emplace(session, options);
        const std::size_t before = token_requests();
        peer.queue_token_answer(MicrosoftIdentityPeer::token_json("refused-too", "rt-1", 3600));
        core::CancellationToken cancel;
        std::string outcome;
        std::jthread caller([&] {
            auto answer = graph_client->fetch_text({.url = "/me"}, cancel);
            outcome = answer ? *answer : answer.error().message();
        });
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        EXPECT_EQ(token_requests(), before + 1);
        switch (c.after) {
            case After::Renewed:
                peer.queue_token_answer(MicrosoftIdentityPeer::token_json(graph.token(), "rt-2", 3600));
                clock.advance(TokenManager::renewal_backoff);
                break;
            case After::SessionEnded:
                peer.queue_token_answer(
                    ScriptedResponse::json(R"({"error":"invalid_grant","error_codes":[50173]})", 400));
                clock.advance(TokenManager::renewal_backoff);
                break;
            case After::Cancelled:
                cancel.cancel();
                break;
        }
        caller.join();
        switch (c.after) {
            case After::Renewed:
                EXPECT_EQ(outcome, R"({"displayName":"Ana"})");
                EXPECT_EQ(token_requests(), before + 2);
                break;
            case After::SessionEnded:
                EXPECT_NE(outcome.find("Session expired"), std::string::npos) << outcome;
                EXPECT_EQ(token_requests(), before + 2);
                break;
            case After::Cancelled:
                EXPECT_NE(outcome, R"({"displayName":"Ana"})");
                EXPECT_EQ(token_requests(), before + 1);
                break;
        }
    }
}

}  // namespace
