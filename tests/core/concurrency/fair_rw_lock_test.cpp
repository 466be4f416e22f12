/*
 * Exercises a read-write lock that queues its waiters, using guards that hold the lock until
 * unlocked or destroyed. The early tests use short deadlines or the waiter count to put readers
 * and writers into a known order, then check who gets in. The last test drops that control and
 * lets several threads compete, counting any overlap with a writer.
 */
#include "core/concurrency/fair_rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "concurrency_test_support.h"
#include "core/concurrency/concurrency_error.h"

namespace {

using concurrency_test::eventually;
using core::CancellationToken;
using core::ConcurrencyError;
using namespace std::chrono_literals;

// With this token a wait can end only by getting the lock or by passing its deadline.
auto never() { return CancellationToken::never(); }

TEST(FairRwLock, ReadersShareAndAWriterIsAlone) {
    core::FairRwLock lock;
    auto first = lock.acquire_read(never());
    auto second = lock.acquire_read(never(), core::deadline_in(10s));
    ASSERT_TRUE(first && second);
    // Both read guards are still held, so the short deadline is the only way this call can end.
    // The same trick is used below with a reader against a held write guard.
    auto writer = lock.acquire_write(never(), core::deadline_in(5ms));
    ASSERT_FALSE(writer.has_value());
    EXPECT_TRUE(writer.error().is(ConcurrencyError::TimedOut));

    // The writer needs every reader gone, so both guards are released before it tries again.
    first->unlock();
    second->unlock();
    auto exclusive = lock.acquire_write(never(), core::deadline_in(10s));
    ASSERT_TRUE(exclusive.has_value());
    auto reader = lock.acquire_read(never(), core::deadline_in(5ms));
    ASSERT_FALSE(reader.has_value());
    EXPECT_TRUE(reader.error().is(ConcurrencyError::TimedOut));
}

// Fairness rule: a reader arriving after a queued writer must queue too, although the lock is only
// read-held at that moment. Otherwise a steady stream of readers could starve the writer.
TEST(FairRwLock, WaitingWriterHoldsBackLaterReaders) {
    core::FairRwLock lock;
    auto reading = lock.acquire_read(never());
    ASSERT_TRUE(reading);

    std::atomic<bool> writer_in = false;
    std::atomic<bool> late_reader_in = false;
    std::atomic<bool> writer_saw_late_reader = false;
    std::promise<void> let_writer_go;
    auto writer = std::async(std::launch::async, [&] {
        auto guard = lock.acquire_write(never(), core::deadline_in(30s));
        ASSERT_TRUE(guard.has_value());
        writer_in = true;
        // Sampled while the write guard is held. The promise then keeps the guard alive, so the
        // main thread can make its own check during the same hold.
        writer_saw_late_reader = late_reader_in.load();
        let_writer_go.get_future().wait();
    });
    // Arrival order is fixed by waiting for each waiter to appear in the queue before starting the
    // next. Without this the late reader could arrive before the writer and be admitted at once.
    ASSERT_TRUE(eventually([&] { return lock.waiter_count() == 1; }));
    auto late_reader = std::async(std::launch::async, [&] {
        auto guard = lock.acquire_read(never(), core::deadline_in(30s));
        ASSERT_TRUE(guard.has_value());
        late_reader_in = true;
    });
    ASSERT_TRUE(eventually([&] { return lock.waiter_count() == 2; }));
    EXPECT_FALSE(late_reader_in.load());

    reading->unlock();
    ASSERT_TRUE(eventually([&] { return writer_in.load(); }));
    EXPECT_FALSE(writer_saw_late_reader.load());
    EXPECT_FALSE(late_reader_in.load());
    // The writer's lambda returns after this and destroys its guard, which is what admits the late
    // reader.
    let_writer_go.set_value();
    writer.get();
    late_reader.get();
    EXPECT_TRUE(late_reader_in.load());
}

TEST(FairRwLock, WriterGivingUpAtTheHeadLetsTheReadersBehindIn) {
    core::FairRwLock lock;
    auto reading = lock.acquire_read(never());
    ASSERT_TRUE(reading);
    CancellationToken writer_token;
    // No deadline is given, so the writer leaves the queue only through its token.
    auto writer = std::async(std::launch::async, [&] { return lock.acquire_write(writer_token).has_value(); });
    ASSERT_TRUE(eventually([&] { return lock.waiter_count() == 1; }));
    auto reader = std::async(std::launch::async, [&] {
        return lock.acquire_read(never(), core::deadline_in(30s)).has_value();
    });
    ASSERT_TRUE(eventually([&] { return lock.waiter_count() == 2; }));

    // The queued reader is blocked only by the writer ahead of it. When that writer gives up,
    // nobody unlocks anything, so the cancelled wait itself has to let the reader in.
    writer_token.cancel();
    ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(writer.get());
    // The first reader still holds its guard: the queued one joins it instead of waiting for it to leave.
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(reader.get());
}

TEST(FairRwLock, WritersNeverOverlapAnyone) {
    core::FairRwLock lock;
    std::atomic<int> readers_inside = 0;
    std::atomic<int> writers_inside = 0;
    std::atomic<int> violations = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // Of the six threads, 0 and 3 write and the other four read.
        bool writer = t % 3 == 0;
        threads.emplace_back([&, writer] {
            for (int i = 0; i < 500; ++i) {
                if (writer) {
                    auto guard = lock.acquire_write(never(), core::deadline_in(30s));
                    ASSERT_TRUE(guard.has_value());
                    // Each side raises its own counter before looking at the other's. With the
                    // default sequentially consistent atomics, at least one of two overlapping
                    // threads then sees the other, so an overlap cannot go uncounted.
                    if (++writers_inside != 1 || readers_inside.load() != 0) ++violations;
                    // The counter drops before the guard leaves scope, so the next holder never
                    // sees a stale count.
                    --writers_inside;
                } else {
                    auto guard = lock.acquire_read(never(), core::deadline_in(30s));
                    ASSERT_TRUE(guard.has_value());
                    ++readers_inside;
                    if (writers_inside.load() != 0) ++violations;
                    --readers_inside;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(violations.load(), 0);
}

}  // namespace
