// The token manager over the token store and the loopback token endpoint, on a fake clock.
#include <gtest/gtest.h>

#include <thread>

#include "auth/token_manager.h"
#include "sign_in_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace lumora::auth;
using testing_support::MicrosoftIdentityPeer;
using testing_support::ScriptedResponse;

class RecordingListener final : public TokenListener {
public:
    explicit RecordingListener(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    void on_token_updated(std::string_view token) override { log_->push_back(name_ + ":" + std::string(token)); }
    void on_token_cleared() override { log_->push_back(name_ + ":cleared"); }
    std::string name() const override { return name_; }

private:
    std::string name_;
    std::vector<std::string>* log_;
};

class TokenManagerTest : public lumora::auth::testing::ClientFixture {
protected:
    TokenManagerTest() : manager(300, clock) {}

    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
    }
    void store_tokens(std::optional<std::int64_t> expires_at, std::optional<std::string> refresh = "rt-0") {
        ASSERT_TRUE(store->save_stored_tokens("Lumora-Desktop", {"stored-at", refresh, expires_at, std::nullopt}));
    }

    TokenManager manager;
};

TEST_F(TokenManagerTest, CachedTokenIsServedUntilTheBufferAndThenRefreshed) {
    std::vector<std::string> heard;
    manager.add_listener(std::make_shared<RecordingListener>("a", &heard));
    manager.add_listener(std::make_shared<RecordingListener>("b", &heard));
    manager.update_cached_token("cached", clock.system_now() + 600s);
    EXPECT_EQ(heard, (std::vector<std::string>{"a:cached", "b:cached"}));

    // No client, but the cached token is still valid.
    clock.advance(299s);
    EXPECT_EQ(*manager.get_access_token(), "cached");
    clock.advance(1s);  // now exactly expiry - 300
    auto none = manager.get_access_token();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "User not authenticated. Please sign in with Microsoft.");
    EXPECT_TRUE(none.error().is(TokenError::NotAuthenticated));

    manager.set_auth_client(client);
    store_tokens(now() + 300);  // exactly at the buffer: refreshed
    EXPECT_EQ(*manager.get_access_token(), "access-1");
    EXPECT_EQ(peer.token_requests().size(), 1u);
    EXPECT_EQ(heard.back(), "b:access-1");
    EXPECT_EQ(store->load_stored_tokens("Lumora-Desktop")->refresh_token, "refresh-1");
    EXPECT_EQ(*manager.get_access_token(), "access-1");  // cached now
    EXPECT_EQ(peer.token_requests().size(), 1u);
}

TEST_F(TokenManagerTest, AStoredTokenStillValidIsCachedWithoutTellingListeners) {
    std::vector<std::string> heard;
    manager.add_listener(std::make_shared<RecordingListener>("a", &heard));
    manager.set_auth_client(client);
    store_tokens(now() + 301);
    EXPECT_EQ(*manager.get_access_token(), "stored-at");
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(peer.token_requests().size(), 0u);
    clock.advance(1s);  // the cached copy now counts as expired, and so does the stored one
    EXPECT_EQ(*manager.get_access_token(), "access-1");
}

TEST_F(TokenManagerTest, AStoredTokenWithoutExpiryIsRefreshedNotTrusted) {
    manager.set_auth_client(client);
    store_tokens(std::nullopt);
    EXPECT_EQ(*manager.get_access_token(), "access-1");
    EXPECT_EQ(peer.token_requests().size(), 1u);
    store_tokens(std::nullopt, std::nullopt);
    manager.invalidate();
    auto expired = manager.get_access_token();
    EXPECT_EQ(expired.error().message(), "Session expired. Please sign in again.");
}

TEST_F(TokenManagerTest, ErrorsAndAFailedRefreshKeepTheExpiredTokenCached) {
    manager.set_auth_client(client);
    auto missing = manager.get_access_token();
    EXPECT_TRUE(missing.error().message().starts_with("Failed to retrieve tokens: Failed to read encrypted token file"));

    manager.update_cached_token("old", clock.system_now() + 100s);  // already inside the buffer
    store_tokens(now() - 10);
    peer.queue_token_answer(ScriptedResponse::json(R"({"error":"invalid_grant"})", 400));
    auto failed = manager.get_access_token();
    ASSERT_FALSE(failed);
    // The first caller is told what every later one is: the session is over (the service's answer is in the log).
    EXPECT_EQ(failed.error().message(), "Session expired. Please sign in again.");
    EXPECT_TRUE(failed.error().is(TokenError::SessionExpired));
    EXPECT_EQ(store->load_stored_tokens("Lumora-Desktop")->access_token, "stored-at");
    // A refused refresh token is dead: neither the next requests nor many at once send it again.
    const auto requests = peer.token_requests().size();
    std::vector<std::thread> callers;
    std::vector<std::string> got(20);
    for (int i = 0; i < 20; ++i) {
        callers.emplace_back([&, i] {
            auto token = manager.get_access_token();
            got[i] = token ? *token : token.error().message();
        });
    }
    for (auto& t : callers) t.join();
    for (const auto& text : got) EXPECT_EQ(text, "Session expired. Please sign in again.");
    EXPECT_EQ(peer.token_requests().size(), requests);
    EXPECT_TRUE(manager.grant_refused("rt-0"));

    // A new sign-in stores another refresh token: it is used.
    store_tokens(now() - 10, "rt-1");
    EXPECT_EQ(*manager.get_access_token(), "access-1");
    EXPECT_FALSE(manager.grant_refused("rt-1"));
}

// A passing fault of the endpoint is not a refusal: the next request tries again.
TEST_F(TokenManagerTest, AFailedRefreshThatIsNoRefusalIsTriedAgain) {
    manager.set_auth_client(client);
    store_tokens(now() - 10);
    peer.queue_token_answer(ScriptedResponse::json(R"({"error":"temporarily_unavailable"})", 503));
    ASSERT_FALSE(manager.get_access_token());
    EXPECT_FALSE(manager.grant_refused("rt-0"));
    EXPECT_EQ(*manager.get_access_token(), "access-1");
}

TEST_F(TokenManagerTest, ForceRefreshAndInvalidateTellTheListeners) {
    std::vector<std::string> heard;
    manager.add_listener(std::make_shared<RecordingListener>("a", &heard));
    manager.invalidate();  // nothing cached: listeners still told
    EXPECT_EQ(heard, (std::vector<std::string>{"a:cleared"}));
    manager.set_auth_client(client);
    manager.update_cached_token("valid", clock.system_now() + 3600s);
    store_tokens(now() + 3600);
    EXPECT_EQ(*manager.force_refresh(), "access-1");
    EXPECT_EQ(*manager.get_access_token(), "access-1");
    manager.set_auth_client(std::nullopt);
    EXPECT_FALSE(manager.has_auth_client());
    EXPECT_EQ(*manager.get_access_token(), "access-1");  // clearing the client leaves the cache
    EXPECT_EQ(manager.debug_string(), "TokenManager { refresh_buffer_seconds: 300 }");
}

TEST_F(TokenManagerTest, ConcurrentCallersShareOneRefresh) {
    manager.set_auth_client(client);
    store_tokens(now() - 1);
    // A slow endpoint keeps the first refresh in flight while the others arrive.
    peer.queue_token_answer(MicrosoftIdentityPeer::token_json("fresh", "rotated", 3600).with_delay(200ms));
    std::vector<std::thread> callers;
    std::vector<std::string> got(8);
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&, i] {
            auto token = manager.get_access_token();
            got[i] = token ? *token : token.error().message();
        });
    }
    for (auto& t : callers) t.join();
    for (const auto& token : got) EXPECT_EQ(token, "fresh");
    EXPECT_EQ(peer.token_requests().size(), 1u);
    EXPECT_EQ(store->load_stored_tokens("Lumora-Desktop")->refresh_token, "rotated");
}

// Graph refused a token before its expiry (a revoked session): however many callers report it, one refresh
// replaces it; a caller reporting it after the renewal gets the new token without another request; the new token
// refused in its turn is not renewed before the back-off is over; a refused refresh ends the session for every
// caller, the first included, and sends nothing again.
TEST_F(TokenManagerTest, ATokenRefusedBeforeItsExpiryIsRenewedOnceForEveryCaller) {
    manager.set_auth_client(client);
    store_tokens(now() + 3600);
    ASSERT_EQ(*manager.get_access_token(), "stored-at");
    peer.queue_token_answer(MicrosoftIdentityPeer::token_json("fresh", "rotated", 3600).with_delay(100ms));
    std::vector<std::thread> callers;
    std::vector<std::string> got(12);
    for (int i = 0; i < 12; ++i) {
        callers.emplace_back([&, i] {
            auto token = manager.renew_refused("stored-at");
            got[i] = token ? *token : token.error().message();
        });
    }
    for (auto& t : callers) t.join();
    for (const auto& token : got) EXPECT_EQ(token, "fresh");
    EXPECT_EQ(peer.token_requests().size(), 1u);
    EXPECT_EQ(*manager.renew_refused("stored-at"), "fresh");
    EXPECT_EQ(*manager.get_access_token(), "fresh");
    EXPECT_EQ(peer.token_requests().size(), 1u);
    EXPECT_FALSE(manager.grant_refused("rotated"));

    // The new token refused as well: not renewed again at once (Graph's refusal stands for the back-off)...
    auto held = manager.renew_refused("fresh");
    ASSERT_FALSE(held);
    EXPECT_TRUE(held.error().is(TokenError::Unrenewable));
    EXPECT_EQ(peer.token_requests().size(), 1u);
    // ...and after it, renewed, but its refresh token is refused: the session ends, once.
    clock.advance(TokenManager::renewal_backoff);
    peer.queue_token_answer(ScriptedResponse::json(R"({"error":"invalid_grant","error_codes":[50173]})", 400));
    auto ended = manager.renew_refused("fresh");
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().is(TokenError::SessionExpired));
    EXPECT_EQ(ended.error().message(), "Session expired. Please sign in again.");
    EXPECT_TRUE(manager.grant_refused("rotated"));
    EXPECT_EQ(manager.renew_refused("fresh").error().message(), "Session expired. Please sign in again.");
    EXPECT_EQ(manager.get_access_token().error().message(), "Session expired. Please sign in again.");
    EXPECT_EQ(peer.token_requests().size(), 2u);
}

// A provider over one token of the session asks the session for the renewal, and keeps what it got.
TEST_F(TokenManagerTest, ASessionTokenIsRenewedThroughItsSession) {
    auto session = std::make_shared<TokenManager>(300, clock);
    session->set_auth_client(client);
    store_tokens(now() + 3600);
    SessionTokenProvider call(*session->get_access_token(), session);
    EXPECT_EQ(*call.get_token(), "stored-at");
    EXPECT_EQ(*call.renew_refused("stored-at"), "access-1");
    EXPECT_EQ(*call.get_token(), "access-1");
    StaticTokenProvider fixed("t");
    EXPECT_TRUE(fixed.renew_refused("t").error().is(TokenError::Unrenewable));
    SessionTokenProvider alone("t", nullptr);
    EXPECT_TRUE(alone.renew_refused("t").error().is(TokenError::Unrenewable));
}

}  // namespace
