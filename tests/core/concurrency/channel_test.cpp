/*
 * Checks the unbounded and bounded channels and the one-shot, which carries a single value. Items
 * pass from senders to one receiver, and failures come back as a Result with a ConcurrencyError
 * code. A channel closes when its last sender goes, when either end closes it or when the receiver
 * is dropped; items queued before a close still come out ahead of the Closed error. Calls expected
 * to block run on another thread while the test thread causes the event that should end them.
 */
#include "core/concurrency/channel.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "core/concurrency/one_shot.h"

namespace {

using core::CancellationToken;
using core::ConcurrencyError;
using namespace std::chrono_literals;

// Passes only if the result holds an error with this code. The ASSERT stops error() from being
// read on a success, but it returns from this helper alone, so the calling test carries on.
template <class T>
void expect_error(const core::Result<T>& result, ConcurrencyError code) {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(code)) << result.error().message();
}

TEST(Channel, ClosesWhenTheLastSenderGoesButDeliversWhatWasSent) {
    auto [sender, receiver] = core::unbounded_channel<int>();
    {
        auto copy = sender;
        // A move hands over the sender's share in the channel and leaves the source with none.
        // When copy and moved go at the closing brace, the channel therefore closes, although the
        // variable sender still exists.
        auto moved = std::move(sender);
        ASSERT_TRUE(copy.send(1));
        ASSERT_TRUE(moved.send(2));
        ASSERT_TRUE(copy.send(3));
        EXPECT_FALSE(copy.is_closed());
    }
    EXPECT_EQ(receiver.recv().value(), 1);
    EXPECT_EQ(receiver.recv().value(), 2);
    EXPECT_EQ(receiver.recv().value(), 3);
    // Closed appears only once the three queued items have been taken.
    expect_error(receiver.recv(), ConcurrencyError::Closed);
    expect_error(receiver.try_recv(), ConcurrencyError::Closed);
}

TEST(Channel, LastSenderLeavingWakesABlockedReceiver) {
    auto [sender, receiver] = core::unbounded_channel<int>();
    auto waiting = std::async(std::launch::async, [&receiver] { return receiver.recv(); });
    // Gives recv() time to block. If the thread is slower than that, the channel is already closed
    // when it looks, and the result must be the same.
    std::this_thread::sleep_for(10ms);
    { auto gone = std::move(sender); }
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    expect_error(waiting.get(), ConcurrencyError::Closed);
}

TEST(Channel, EitherEndClosingOrTheReceiverLeavingStopsSenders) {
    enum class Ending { SenderCloses, ReceiverCloses, ReceiverDropped };
    for (Ending ending : {Ending::SenderCloses, Ending::ReceiverCloses, Ending::ReceiverDropped}) {
        SCOPED_TRACE(static_cast<int>(ending));
        auto channel = core::bounded_channel<int>(4);
        // This second sender stays alive throughout, so the close can't come from the last sender
        // leaving. It also shows that closing through one sender shuts out the others.
        auto other_sender = channel.sender;
        ASSERT_TRUE(channel.sender.send(1));
        // Held in an optional so that one case can destroy the receiver partway through the test.
        std::optional<core::Receiver<int>> receiver(std::move(channel.receiver));
        if (ending == Ending::SenderCloses) channel.sender.close();
        if (ending == Ending::ReceiverCloses) receiver->close();
        if (ending == Ending::ReceiverDropped) receiver.reset();

        expect_error(other_sender.send(2), ConcurrencyError::Closed);
        expect_error(other_sender.try_send(2), ConcurrencyError::Closed);
        EXPECT_TRUE(other_sender.is_closed());
        // Only the two closing cases still have a receiver from which to drain the queue.
        if (receiver) {
            EXPECT_EQ(receiver->recv().value(), 1) << "items sent before the close are still delivered";
            expect_error(receiver->recv(), ConcurrencyError::Closed);
        }
    }
}

TEST(Channel, ReceiveWaitEndsOnCancelOrDeadlineWithoutLosingLaterItems) {
    // unique_ptr can't be copied, so this also shows that items are moved through the channel.
    auto [sender, receiver] = core::unbounded_channel<std::unique_ptr<int>>();
    expect_error(receiver.recv(CancellationToken::never(), core::deadline_in(5ms)), ConcurrencyError::TimedOut);
    // try_recv() answers in two layers: an error means nothing more will come, while a success
    // holding an empty optional means nothing is there yet.
    auto empty = receiver.try_recv();
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->has_value());

    CancellationToken token;
    // The lambda has its own copy of the token, which shares state with the one cancelled below.
    // The receiver is captured by reference, so it has to outlive this task.
    auto waiting = std::async(std::launch::async, [&receiver, token] { return receiver.recv(token); });
    std::this_thread::sleep_for(10ms);
    token.cancel();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    expect_error(waiting.get(), ConcurrencyError::Cancelled);

    ASSERT_TRUE(sender.send(std::make_unique<int>(9)));
    auto item = receiver.recv(token);
    ASSERT_TRUE(item.has_value()) << "a queued item is returned even with a cancelled token";
    EXPECT_EQ(**item, 9);
}

TEST(BoundedChannel, TrySendRefusesWhenFullAndSendWaitsForRoom) {
    auto [sender, receiver] = core::bounded_channel<int>(2);
    ASSERT_TRUE(sender.try_send(1));
    ASSERT_TRUE(sender.send(2));
    expect_error(sender.try_send(3), ConcurrencyError::Full);

    auto blocked = std::async(std::launch::async, [s = sender] { return s.send(3); });
    EXPECT_EQ(blocked.wait_for(20ms), std::future_status::timeout) << "send did not wait on a full channel";
    // Taking 1 frees one of the two slots, which lets the waiting send(3) finish. Its item then
    // queues behind 2.
    EXPECT_EQ(receiver.recv().value(), 1);
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(blocked.get().has_value());
    EXPECT_EQ(receiver.recv().value(), 2);
    EXPECT_EQ(receiver.recv().value(), 3);

    auto zero = core::bounded_channel<int>(0);  // taken as one slot
    ASSERT_TRUE(zero.sender.try_send(1));
    expect_error(zero.sender.try_send(2), ConcurrencyError::Full);
}

TEST(BoundedChannel, BlockedSendEndsOnCancelDeadlineOrClose) {
    enum class Ending { Cancel, Deadline, Close, ReceiverDropped };
    struct Case {
        Ending ending;
        ConcurrencyError expected;
    };
    for (const Case& c : {Case{Ending::Cancel, ConcurrencyError::Cancelled},
                          Case{Ending::Deadline, ConcurrencyError::TimedOut},
                          Case{Ending::Close, ConcurrencyError::Closed},
                          Case{Ending::ReceiverDropped, ConcurrencyError::Closed}}) {
        SCOPED_TRACE(static_cast<int>(c.ending));
        auto channel = core::bounded_channel<int>(1);
        std::optional<core::Receiver<int>> receiver(std::move(channel.receiver));
        ASSERT_TRUE(channel.sender.send(1));
        CancellationToken token;
        // Only the Deadline case gets a time limit. The others wait without one, so that nothing
        // but their own event can end the send.
        auto deadline = c.ending == Ending::Deadline ? core::deadline_in(10ms) : core::no_deadline();
        auto blocked = std::async(std::launch::async, [s = channel.sender, token, deadline] {
            return s.send(2, token, deadline);
        });
        // Gives the send time to block on the single slot, already filled by item 1, before the
        // ending is triggered.
        std::this_thread::sleep_for(10ms);
        if (c.ending == Ending::Cancel) token.cancel();
        if (c.ending == Ending::Close) channel.sender.close();
        if (c.ending == Ending::ReceiverDropped) receiver.reset();
        ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
        expect_error(blocked.get(), c.expected);
        if (receiver) {
            EXPECT_EQ(receiver->try_recv().value(), 1);
            // After Close the drained channel reports an error, while after Cancel or Deadline it
            // is still open and merely empty. Both answers show that 2 never got in.
            auto rest = receiver->try_recv();
            EXPECT_TRUE(!rest.has_value() || !rest->has_value()) << "the refused item must not be queued";
        }
    }
}

TEST(BoundedChannel, ManyProducersThroughASmallBufferLoseNothing) {
    constexpr int producers = 4;
    constexpr int per_producer = 2000;
    // With fewer slots than producers, senders keep running into a full buffer and have to be
    // woken when room appears.
    auto [sender, receiver] = core::bounded_channel<int>(3);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([s = sender, p] {
            // Each item encodes its producer and position: item 5 of producer 2 is 4005, and 4005
            // / 2000 gives back 2. The items are the distinct numbers 0 to 7999.
            for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(s.send(p * per_producer + i));
        });
    }
    { auto last_of_ours = std::move(sender); }  // the channel closes when the producers finish
    // -1 lies below every item, so even producer 0's first item, which is 0, passes the
    // greater-than check.
    std::vector<int> last_seen(producers, -1);
    long long sum = 0;
    int count = 0;
    // Runs until the first error. Closed is the expected one, returned once all producers have
    // dropped their senders and the queue is empty; a timeout also ends the loop but fails the
    // check.
    for (;;) {
        auto item = receiver.recv(CancellationToken::never(), core::deadline_in(30s));
        if (!item) {
            EXPECT_TRUE(item.error().is(ConcurrencyError::Closed)) << item.error().message();
            break;
        }
        int producer = *item / per_producer;
        EXPECT_GT(*item, last_seen[producer]) << "one producer's items arrive in order";
        last_seen[producer] = *item;
        sum += *item;
        ++count;
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(count, producers * per_producer);
    long long total = producers * per_producer;
    // The numbers 0 to 7999 add up to 8000 * 7999 / 2 = 31,996,000. The sum would expose an item
    // lost while another arrived twice, which the count alone would miss.
    EXPECT_EQ(sum, total * (total - 1) / 2);
}

TEST(OneShot, DeliversOneValueAcrossThreads) {
    auto [sender, receiver] = core::OneShot<std::unique_ptr<std::string>>::create();
    std::thread producer([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(s.send(std::make_unique<std::string>("answer")));
        // A one-shot takes a single value, so the second send must fail whether or not the first
        // value has been received yet.
        auto again = s.send(std::make_unique<std::string>("twice"));
        EXPECT_FALSE(again.has_value());
    });
    auto value = receiver.recv(CancellationToken::never(), core::deadline_in(10s));
    producer.join();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(**value, "answer");
    // Once the value has been taken, the receiver reports Closed, not SenderDropped, even though
    // the sender is gone as well.
    expect_error(receiver.recv(), ConcurrencyError::Closed);
}

TEST(OneShot, ReceiverSeesADroppedSenderAndSenderSeesADroppedReceiver) {
    {
        auto [sender, receiver] = core::OneShot<int>::create();
        // Nothing has been sent but the sender is alive, so this is a success holding an empty
        // optional.
        auto pending = receiver.try_recv();
        ASSERT_TRUE(pending.has_value());
        EXPECT_FALSE(pending->has_value());
        auto waiting = std::async(std::launch::async, [&receiver] { return receiver.recv(); });
        std::this_thread::sleep_for(10ms);
        { auto gone = std::move(sender); }
        ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
        // The sender left without sending, which has its own error code so that a receiver can
        // tell it from a value already taken.
        expect_error(waiting.get(), ConcurrencyError::SenderDropped);
    }
    {
        auto [sender, receiver] = core::OneShot<int>::create();
        EXPECT_FALSE(sender.is_closed());
        { auto gone = std::move(receiver); }
        EXPECT_TRUE(sender.is_closed());
        expect_error(sender.send(1), ConcurrencyError::Closed);
    }
}

TEST(OneShot, CancelledWaitLeavesTheValueForALaterReceive) {
    auto [sender, receiver] = core::OneShot<int>::create();
    CancellationToken token;
    token.cancel();
    // A cancel or a timeout ends only that one wait. The receiver stays usable, so the value sent
    // afterwards still arrives.
    expect_error(receiver.recv(token), ConcurrencyError::Cancelled);
    expect_error(receiver.recv(CancellationToken::never(), core::deadline_in(1ms)), ConcurrencyError::TimedOut);
    ASSERT_TRUE(sender.send(5));
    EXPECT_EQ(receiver.try_recv().value(), std::optional<int>(5));
}

}  // namespace
