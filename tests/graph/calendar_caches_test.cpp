// The per-account registry of response caches on a real database file, and how the calendar layer takes rate
// limiter permits: only for Graph listings, never for an answer the cache already holds.
#include <gtest/gtest.h>

#include "graph/calendar_api.h"
#include "graph/calendar_caches.h"
#include "graph_test_support.h"
#include "store/init_database.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora::graph;

class CalendarCachesTest : public ::testing::Test {
protected:
    CalendarCachesTest() {
        lumora::store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        pool = lumora::store::init_database(options).value();
        caches = std::make_shared<CalendarCaches>(pool, clock);
    }
    std::int64_t rows(const char* sql) {
        auto connection = pool->acquire().value();
        return connection->fetch_one(sql, {}).value().get<std::int64_t>("n").value();
    }

    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> pool;
    std::shared_ptr<testing_support::FakeClock> clock = std::make_shared<testing_support::FakeClock>();
    std::shared_ptr<CalendarCaches> caches;
};

TEST_F(CalendarCachesTest, OneCachePerAccountAndTheCalendarNamespaceEmptiesForEveryAccount) {
    EXPECT_EQ(caches->for_account("a"), caches->for_account("a"));
    EXPECT_NE(caches->for_account("a"), caches->for_account("b"));
    ASSERT_TRUE(caches->for_account("a")->put("calendar:calendars", "calendar", "[]", 60));
    ASSERT_TRUE(caches->for_account("b")->put("calendar:calendars", "calendar", "[]", 60));
    ASSERT_TRUE(caches->for_account("b")->put("other", "mail", "{}", 60));

    ASSERT_TRUE(caches->clear_namespace("calendar"));
    EXPECT_FALSE(caches->for_account("a")->get("calendar:calendars").value());
    EXPECT_FALSE(caches->for_account("b")->get("calendar:calendars").value());
    EXPECT_TRUE(caches->for_account("b")->get("other").value());
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM graph_cache"), 1);
}

TEST_F(CalendarCachesTest, ACachedAnswerTakesNoPermitAndAGraphListingHoldsOne) {
    graph_testing::PeerFixture f;
    f.peer.pages("/me/calendars", {R"([{"id":"c1","name":"Calendario"}])"});
    auto limiter = std::make_shared<GraphRateLimiter>(1);
    CalendarApi api(f.client, caches->for_account("a"), limiter);
    ASSERT_EQ(api.list_calendars().value().size(), 1u);
    EXPECT_EQ(limiter->available(), 1u);

    // Every permit taken elsewhere: a fresh hit still answers at once.
    auto held = limiter->acquire();
    ASSERT_EQ(api.list_calendars().value().size(), 1u);

    // A stale hit answers at once too; its background refresh waits for the permit.
    clock->advance(std::chrono::seconds(GraphCache::calendars_ttl));
    ASSERT_EQ(api.list_calendars().value().size(), 1u);
    EXPECT_EQ(f.peer.requests().size(), 1u);
    held = GraphRateLimiter::Permit();
    caches->for_account("a")->wait_for_refreshes();
    EXPECT_EQ(f.peer.requests().size(), 2u);
    EXPECT_EQ(limiter->available(), 1u);
}

}  // namespace
