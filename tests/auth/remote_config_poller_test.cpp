// The post-sign-in poller on a fake clock, and the three remote-configuration commands, over a scripted
// remote configuration.
#include <gtest/gtest.h>

#include "auth/remote_config_poller.h"
#include "sign_in_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace lumora::auth;
using lumora::auth::testing::FakeRemoteConfig;

class PollerTest : public ::testing::Test {
protected:
    PollerTest() : poller(remote, events, pool, clock, shutdown) { remote.clock = &clock; }
    // Nothing moves the fake clock any more at this point, so a sleeping poller would not wake by
    // itself; the cancellation ends it before the members are destroyed.
    ~PollerTest() override { shutdown.cancel(); }

    // Lets the sleeping poller run `wait` further and checks that it fetches exactly then.
    void expect_next_fetch_after(std::chrono::seconds wait) {
        int before = remote.fetch_count();
        // The poller must be asleep before the clock moves, or it would measure its wait from the
        // later time. For a wait of 30 s the clock goes 29 s, with no fetch allowed, and then 1 s
        // more. A failed ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(wait - 1s);
        EXPECT_EQ(remote.fetch_count(), before) << "fetched before " << wait.count() << " s";
        ASSERT_TRUE(clock.wait_for_sleepers(1));
        clock.advance(1s);
        ASSERT_TRUE(remote.wait_for_fetches(before + 1)) << "no fetch after " << wait.count() << " s";
    }

    testing_support::FakeClock clock;
    testing_support::RecordingEventSink events;
    core::CancellationToken shutdown;
    FakeRemoteConfig remote;
    RemoteConfigPoller poller;
    // Declared last and so destroyed first, while the poller, the clock and the remote that its
    // tasks use still exist.
    core::TaskPool pool{4};
};

core::Result<bool> failure() { return core::fail(std::string("Failed to fetch remote config: down")); }

TEST_F(PollerTest, BacksOffAfterFailuresAndStartsOverAfterASuccess) {
    // Each outcome sets the wait after its fetch. Failures one to seven give 30, 60, 120, 300,
    // 900, 1800 and 1800 s, so the table stays at its last value; false, not modified, gives 1800
    // s and resets it, and the last failure gives 30 s again.
    remote.outcomes = {failure(), failure(), failure(), failure(), failure(), failure(), failure(), false, failure()};
    // With no stored ETag the final check would pass even for a poller that sends one on its first
    // fetch.
    remote.state.apply({}, "\"v0\"");
    poller.start_remote_config_poller();
    ASSERT_TRUE(remote.wait_for_fetches(1));
    // Seven failures, then "not modified" (the usual interval), then a failure starts the table over.
    for (auto wait : {30s, 60s, 120s, 300s, 900s, 1800s, 1800s, 1800s, 30s}) expect_next_fetch_after(wait);
    // The first fetch of a poller is unconditional.
    EXPECT_EQ(remote.etags_seen.front(), std::nullopt);
}

TEST_F(PollerTest, AFetchedDocumentIsAnnouncedAndPolledEveryThirtyMinutes) {
    poller.start_remote_config_poller();
    ASSERT_TRUE(remote.wait_for_fetches(1));
    EXPECT_TRUE(events.wait_for("system-models-updated"));
    expect_next_fetch_after(1800s);
    EXPECT_TRUE(events.wait_for("system-models-updated", 2));
}

TEST_F(PollerTest, ANewerSignInOrALogoutSupersedesTheRunningPoller) {
    poller.start_remote_config_poller();
    ASSERT_TRUE(remote.wait_for_fetches(1));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    poller.start_remote_config_poller();
    ASSERT_TRUE(remote.wait_for_fetches(2));
    ASSERT_TRUE(clock.wait_for_sleepers(2));
    clock.advance(1800s);  // both wake: only the newer one fetches
    ASSERT_TRUE(remote.wait_for_fetches(3));
    // The older poller has ended and the newer one sleeps again.
    for (int i = 0; i < 1000 && (pool.busy_count() != 1 || clock.sleeper_count() != 1); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    // The third fetch is seen before both tasks have settled, hence the polling above. One busy
    // task and one sleeper mean that only the newer poller is left.
    ASSERT_EQ(pool.busy_count(), 1u);
    ASSERT_EQ(clock.sleeper_count(), 1u);
    poller.supersede();  // a logout
    // This would bring a fourth fetch if the poller were still current; the count has to stay at
    // 3.
    clock.advance(1800s);
    for (int i = 0; i < 6000 && pool.busy_count() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.busy_count(), 0u);
    EXPECT_EQ(remote.fetch_count(), 3);
}

// A start without a back end must leave the stored ETag alone as well as fetch nothing. In the
// second half the clock stands still, so only the shutdown token can end the wait.
TEST_F(PollerTest, NoBackEndMeansNoPollerAndShutdownEndsAWaitingOne) {
    remote.backend = false;
    remote.state.apply({}, "\"kept\"");
    poller.start_remote_config_poller();
    for (int i = 0; i < 6000 && pool.busy_count() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(remote.fetch_count(), 0);
    EXPECT_EQ(remote.state.etag(), "\"kept\"");

    remote.backend = true;
    poller.start_remote_config_poller();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    shutdown.cancel();
    for (int i = 0; i < 6000 && pool.busy_count() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.busy_count(), 0u);
}

TEST(RemoteConfigCommands, RefetchFlagsAndVoiceCredentials) {
    FakeRemoteConfig remote;
    testing_support::RecordingEventSink events;
    EXPECT_EQ(get_feature_flags(remote).dump(), "{}");

    // Used up in order, one per refetch: false succeeds silently, true succeeds with one event,
    // and the failure is returned to the caller.
    remote.outcomes = {false, true, failure()};
    ASSERT_TRUE(refetch_system_models(remote, events));  // not modified: no event
    EXPECT_TRUE(events.events().empty());
    ASSERT_TRUE(refetch_system_models(remote, events));
    EXPECT_EQ(events.named("system-models-updated").size(), 1u);
    auto failed = refetch_system_models(remote, events);
    EXPECT_EQ(failed.error().message(), "Failed to fetch remote config: down");
    // The failed refetch leaves the flags of the document fetched before it in place.
    EXPECT_EQ(get_feature_flags(remote).dump(), R"({"voice_mode":true})");

    // Key present: no fetch. Missing and still missing after a fetch: the Spanish error. Fetched: fine.
    remote.speech_key = true;
    int before = remote.fetch_count();
    EXPECT_TRUE(ensure_voice_credentials(remote));
    EXPECT_EQ(remote.fetch_count(), before);
    remote.speech_key = false;
    auto missing = ensure_voice_credentials(remote);
    EXPECT_EQ(missing.error().message(), "No se pudieron obtener las credenciales de voz del servidor");
    remote.key_on_fetch = true;
    EXPECT_TRUE(ensure_voice_credentials(remote));
    remote.speech_key = false;
    // When the fetch itself fails, its own error is passed on instead of the Spanish one, which is
    // for a fetch that succeeds without bringing a key.
    remote.outcomes = {failure()};
    EXPECT_EQ(ensure_voice_credentials(remote).error().message(), "Failed to fetch remote config: down");
}

}  // namespace
