// The response cache on a real database file and the rate limiter: fresh, stale and undecodable entries, the
// account scoping, namespaces, and the limiter's order and release on failure.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "graph/calendar_api.h"
#include "graph/rate_limiter.h"
#include "graph/response_cache.h"
#include "graph_test_support.h"
#include "store/init_database.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora::graph;

class GraphCacheTest : public ::testing::Test {
protected:
    GraphCacheTest() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        pool = lumora::store::init_database(options).value();
    }
    std::shared_ptr<GraphCache> cache_for(std::string account) {
        return std::make_shared<GraphCache>(pool, std::move(account), clock);
    }
    void advance(std::chrono::seconds s) { clock->advance(s); }

    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> pool;
    std::shared_ptr<testing_support::FakeClock> clock = std::make_shared<testing_support::FakeClock>();
};

TEST_F(GraphCacheTest, FreshThenStaleWithBackgroundRefresh) {
    auto cache = cache_for("tenant/user-a");
    int fetches = 0;
    auto fetch = [&]() -> core::Result<std::vector<Calendar>> {
        ++fetches;
        Calendar calendar;
        calendar.id = "c" + std::to_string(fetches);
        calendar.name = "Calendario";
        return std::vector<Calendar>{calendar};
    };
    auto first = cache->get_or_fetch<std::vector<Calendar>>("calendar:calendars", "calendar", 300, fetch);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at(0).id, "c1");
    advance(std::chrono::seconds(299));
    EXPECT_EQ(cache->get_or_fetch<std::vector<Calendar>>("calendar:calendars", "calendar", 300, fetch)->at(0).id, "c1");
    EXPECT_EQ(fetches, 1);
    advance(std::chrono::seconds(1));
    // Stale: the old value now, a new one after the refresh.
    EXPECT_EQ(cache->get_or_fetch<std::vector<Calendar>>("calendar:calendars", "calendar", 300, fetch)->at(0).id, "c1");
    cache->wait_for_refreshes();
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(cache->get_or_fetch<std::vector<Calendar>>("calendar:calendars", "calendar", 300, fetch)->at(0).id, "c2");
}

TEST_F(GraphCacheTest, StaleReadsDuringARefreshStartNoSecondOne) {
    auto cache = cache_for("a");
    ASSERT_TRUE(cache->put("calendar:calendars", "calendar", "[]", 10));
    advance(std::chrono::seconds(11));
    std::atomic<int> fetches = 0;
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto fetch = [&]() -> core::Result<std::vector<Calendar>> {
        ++fetches;
        gate.wait();
        return std::vector<Calendar>{};
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(cache->get_or_fetch<std::vector<Calendar>>("calendar:calendars", "calendar", 300, fetch));
    }
    release.set_value();
    cache->wait_for_refreshes();
    EXPECT_EQ(fetches, 1);
}

TEST_F(GraphCacheTest, AnUndecodableRowIsAMissAndIsOverwritten) {
    auto cache = cache_for("a");
    ASSERT_TRUE(cache->put("calendar:event:e1", "calendar", "{not json", 300));
    int fetches = 0;
    auto fetch = [&]() -> core::Result<CalendarEvent> {
        ++fetches;
        CalendarEvent e;
        e.id = "e1";
        return e;
    };
    auto event = cache->get_or_fetch<CalendarEvent>("calendar:event:e1", "calendar", 300, fetch);
    ASSERT_TRUE(event) << event.error().chain();
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(cache->get_or_fetch<CalendarEvent>("calendar:event:e1", "calendar", 300, fetch));
    EXPECT_EQ(fetches, 1);
}

TEST_F(GraphCacheTest, AccountsDoNotSeeEachOthersEntriesAndNamespacesEmpty) {
    auto a = cache_for("tenant/a");
    auto b = cache_for("tenant/b");
    ASSERT_TRUE(a->put("calendar:calendars", "calendar", "[]", 300));
    EXPECT_TRUE(a->get("calendar:calendars").value());
    EXPECT_FALSE(b->get("calendar:calendars").value());
    ASSERT_TRUE(b->put("calendar:calendars", "calendar", "[]", 300));
    ASSERT_TRUE(a->invalidate_namespace("calendar"));
    EXPECT_FALSE(a->get("calendar:calendars").value());
    EXPECT_TRUE(b->get("calendar:calendars").value());
}

TEST_F(GraphCacheTest, AFetchFailureIsReturnedAndNothingIsStored) {
    auto cache = cache_for("a");
    auto failed = cache->get_or_fetch<CalendarEvent>("k", "calendar", 300,
                                                     []() -> core::Result<CalendarEvent> { return core::fail("down"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "down");
    EXPECT_FALSE(cache->get("k").value());
}

TEST_F(GraphCacheTest, TheCalendarApiReadsAMonthThroughTheCache) {
    graph_testing::PeerFixture f;
    f.peer.pages("/me/calendarView", {R"([{"id":"e1"},{"id":"e2"}])"});
    CalendarApi api(f.client, cache_for("a"), std::make_shared<GraphRateLimiter>());
    ASSERT_EQ(api.list_events(2025, 3, std::string("UTC")).value().size(), 2u);
    ASSERT_EQ(api.list_events(2025, 3, std::string("UTC")).value().size(), 2u);
    EXPECT_EQ(f.peer.requests().size(), 1u);
    EXPECT_NE(f.peer.requests()[0].query.find("startDateTime=2025-03-01T00%3A00%3A00&endDateTime=2025-04-01T00%3A00%3A00"),
              std::string::npos);
}

TEST(GraphRateLimiterTest, TheFifthCallerWaitsAndPermitsComeBackOnDrop) {
    GraphRateLimiter limiter;
    std::vector<GraphRateLimiter::Permit> held;
    for (int i = 0; i < 4; ++i) held.push_back(limiter.acquire());
    EXPECT_EQ(limiter.available(), 0u);
    std::atomic<bool> got = false;
    std::jthread fifth([&] {
        auto p = limiter.acquire();
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got);
    held.pop_back();
    fifth.join();
    EXPECT_TRUE(got);
    held.clear();
    EXPECT_EQ(limiter.available(), 4u);
}

TEST(GraphRateLimiterTest, ACancelledWaitLeavesTheQueueWithoutTakingAPermit) {
    GraphRateLimiter limiter(1);
    auto held = limiter.acquire();
    core::CancellationToken cancel;
    std::jthread waiter([&] {
        auto permit = limiter.acquire(cancel);
        EXPECT_FALSE(permit);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel.cancel();
    waiter.join();
    held = GraphRateLimiter::Permit();
    // The abandoned place in the queue does not block the next caller.
    auto next = limiter.acquire(core::CancellationToken::never());
    EXPECT_TRUE(next);
}

TEST(GraphRateLimiterTest, AFailingCalendarCallGivesItsPermitBack) {
    graph_testing::PeerFixture f;
    f.peer.fail("/me/calendars", 503);
    auto limiter = std::make_shared<GraphRateLimiter>(1);
    CalendarApi api(f.client, nullptr, limiter);
    EXPECT_FALSE(api.list_calendars());
    EXPECT_EQ(limiter->available(), 1u);
    auto search = api.search_events("   ");
    ASSERT_FALSE(search);
    EXPECT_EQ(search.error().message(), "search_events requires a non-empty query");
}

}  // namespace
