// The order of encoder runs: a user's query waits only for the runs in flight, never for indexing runs that
// asked before it, whether it reaches the encoder directly or through the model pool.
#include "embeddings/encoder_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "embeddings/model_pool.h"

namespace {

using namespace lumora::embeddings;
using namespace std::chrono_literals;

// Waits (a ceiling of tens of seconds) until `condition` holds.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The names of the runs in the order they took their turn.
struct RunLog {
    std::mutex mutex;
    std::vector<std::string> order;
    void add(const std::string& name) {
        std::lock_guard lock(mutex);
        order.push_back(name);
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return order;
    }
};

TEST(EncoderRuns, AQueryGoesBeforeEveryWaitingBackgroundRun) {
    struct Case {
        const char* name;
        std::vector<RunPriority> waiters;  // asking in this order while one background run is in flight
        std::vector<std::string> expected;
    };
    const auto B = RunPriority::Background;
    const auto I = RunPriority::Interactive;
    const std::vector<Case> cases = {
        {"a query behind two batches", {B, B, I}, {"held", "2", "0", "1"}},
        {"two queries keep their order", {B, I, B, I}, {"held", "1", "3", "0", "2"}},
        {"batches alone keep their order", {B, B, B}, {"held", "0", "1", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderRuns runs(1);
        RunLog log;
        std::latch release(1);
        std::thread holder([&] {
            EncoderRuns::Turn turn(runs, B);
            log.add("held");
            release.wait();
        });
        ASSERT_TRUE(eventually([&] { return runs.in_flight() == 1; }));
        std::vector<std::thread> waiters;
        std::size_t background = 0, interactive = 0;
        for (std::size_t i = 0; i < c.waiters.size(); ++i) {
            (c.waiters[i] == I ? interactive : background) += 1;
            waiters.emplace_back([&, i] {
                EncoderRuns::Turn turn(runs, c.waiters[i]);
                log.add(std::to_string(i));
            });
            // Each waiter asks before the next one does.
            ASSERT_TRUE(eventually([&] {
                return runs.waiting(B) == background && runs.waiting(I) == interactive;
            }));
        }
        release.count_down();
        holder.join();
        for (auto& waiter : waiters) waiter.join();
        EXPECT_EQ(log.taken(), c.expected);
        EXPECT_EQ(runs.in_flight(), 0U);
    }
}

TEST(EncoderRuns, AQueryThatWaitsCutsTheBackgroundRunInFlightOnce) {
    struct Case {
        const char* name;
        bool cuttable;     // the run in flight was given a cut
        std::size_t queries;
        int cuts;
    };
    const std::vector<Case> cases = {
        {"a query cuts the run in flight", true, 1, 1},
        {"two queries cut it once", true, 2, 1},
        {"a run without a cut runs to its end", false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderRuns runs(1);
        std::atomic<int> cuts = 0;
        std::atomic<bool> released = false;
        std::thread holder([&] {
            std::function<void()> cut;
            if (c.cuttable) cut = [&] { ++cuts; };
            EncoderRuns::Turn turn(runs, RunPriority::Background, cut);
            // The run ends when it is cut (as the encoder stops), or when the test lets it go.
            ASSERT_TRUE(eventually([&] { return cuts > 0 || released; }));
        });
        ASSERT_TRUE(eventually([&] { return runs.in_flight() == 1; }));
        std::vector<std::thread> queries;
        for (std::size_t q = 0; q < c.queries; ++q) {
            queries.emplace_back([&] { EncoderRuns::Turn turn(runs, RunPriority::Interactive); });
        }
        if (c.cuts == 0) {
            ASSERT_TRUE(eventually([&] { return runs.waiting(RunPriority::Interactive) == c.queries; }));
            EXPECT_EQ(cuts, 0);
            released = true;
        }
        holder.join();
        for (auto& query : queries) query.join();
        EXPECT_EQ(cuts, c.cuts);
        EXPECT_EQ(runs.in_flight(), 0U);
    }
    // A query that finds the encoder free cuts nothing.
    EncoderRuns two(2);
    int cut = 0;
    EncoderRuns::Turn batch(two, RunPriority::Background, [&] { ++cut; });
    { EncoderRuns::Turn query(two, RunPriority::Interactive); }
    EXPECT_EQ(cut, 0);
}

TEST(EncoderRuns, ALimitAboveOneLetsThatManyRunAtOnceAndNoLimitNeverWaits) {
    EncoderRuns two(2);
    {
        EncoderRuns::Turn first(two, RunPriority::Background);
        EncoderRuns::Turn second(two, RunPriority::Interactive);
        EXPECT_EQ(two.in_flight(), 2U);
    }
    EXPECT_EQ(two.in_flight(), 0U);
    EncoderRuns unlimited(0);
    EncoderRuns::Turn a(unlimited, RunPriority::Background);
    EncoderRuns::Turn b(unlimited, RunPriority::Background);
    EXPECT_EQ(unlimited.waiting(RunPriority::Background), 0U);
}

// What a query's wait is measured by: a run that waited for the one in flight got its turn only after that run
// ended, and its thread keeps its own times, not the other run's.
TEST(EncoderRuns, AThreadsLastTurnTimesShowItsWaitForTheRunInFlight) {
    EncoderRuns runs(1);
    std::latch release(1);
    std::chrono::steady_clock::time_point holder_ended;
    std::thread holder([&] {
        {
            EncoderRuns::Turn turn(runs, RunPriority::Background);
            release.wait();
        }
        holder_ended = EncoderRuns::last_turn_on_this_thread().ended;
    });
    ASSERT_TRUE(eventually([&] { return runs.in_flight() == 1; }));
    EncoderRuns::TurnTimes times;
    std::thread query([&] {
        { EncoderRuns::Turn turn(runs, RunPriority::Interactive); }
        times = EncoderRuns::last_turn_on_this_thread();
    });
    ASSERT_TRUE(eventually([&] { return runs.waiting(RunPriority::Interactive) == 1; }));
    const auto released = std::chrono::steady_clock::now();
    release.count_down();
    holder.join();
    query.join();
    EXPECT_LT(times.asked, released);
    EXPECT_GE(times.granted, released);
    EXPECT_LE(times.granted, times.ended);
    EXPECT_LT(holder_ended, times.ended);
}

// A runner over one shared encoder, as the program's instances are: each text is one encoder run, and the first
// run of the batch named `hold_batch` is held in flight until the test lets it go.
class SharedEncoderRunner final : public EmbeddingRunner {
public:
    SharedEncoderRunner(EncoderRuns& runs, RunLog& log, std::latch& release) : runs_(runs), log_(log), release_(release) {}
    core::Result<std::vector<Vector>> embed(std::span<const std::string> texts, std::size_t,
                                                    RunPriority priority) override {
        for (const auto& text : texts) {
            EncoderRuns::Turn turn(runs_, priority);
            log_.add(text);
            if (text == "held 1") release_.wait();
        }
        return std::vector<Vector>(texts.size(), Vector{1, 0});
    }
    bool takes_calls_side_by_side() const override { return true; }

private:
    EncoderRuns& runs_;
    RunLog& log_;
    std::latch& release_;
};

TEST(ModelPool, AQueryIsServedBeforeTheNextIndexingRunWhileABatchIsInFlight) {
    EncoderRuns runs(1);
    RunLog log;
    std::latch release(1);
    std::vector<std::unique_ptr<EmbeddingRunner>> runners;
    runners.push_back(std::make_unique<SharedEncoderRunner>(runs, log, release));
    runners.push_back(std::make_unique<SharedEncoderRunner>(runs, log, release));
    // Two threads: both take a batch, and a third batch waits in the blocking pool's queue.
    ModelPool pool(std::move(runners), std::make_shared<core::BlockingPool>(2));
    std::vector<std::thread> indexing;
    // Instance 0: its first run is held; instance 1: waits for its first run.
    indexing.emplace_back([&] { ASSERT_TRUE(pool.embed_texts({"held 1", "held 2", "held 3"}, nullptr)); });
    ASSERT_TRUE(eventually([&] { return runs.in_flight() == 1; }));
    indexing.emplace_back([&] { ASSERT_TRUE(pool.embed_texts({"other 1", "other 2"}, nullptr)); });
    ASSERT_TRUE(eventually([&] { return runs.waiting(RunPriority::Background) == 1; }));
    indexing.emplace_back([&] { ASSERT_TRUE(pool.embed_texts({"queued 1"}, nullptr)); });
    std::thread query([&] {
        auto vector = pool.embed_query("¿dónde está el informe?");
        ASSERT_TRUE(vector) << vector.error().chain();
    });
    // The query waits on the encoder itself: not behind instance 0's batch nor the blocking pool's queue.
    ASSERT_TRUE(eventually([&] { return runs.waiting(RunPriority::Interactive) == 1; }));
    release.count_down();
    query.join();
    for (auto& thread : indexing) thread.join();
    const auto order = log.taken();
    ASSERT_GE(order.size(), 2U);
    EXPECT_EQ(order[0], "held 1");
    EXPECT_EQ(order[1], "query: ¿dónde está el informe?");
}

}  // namespace
