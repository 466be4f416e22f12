// The chat turns' registry at the program's end: `cancel_all` stops every running turn and every turn that
// registers afterwards, and `wait_idle` returns once the last turn dropped its guard, or at its deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "chat/commands/chat_cancellation.h"

namespace {

using lumora::chat::ChatCancellationGuard;
using lumora::chat::ChatCancellationRegistry;
using namespace std::chrono_literals;

TEST(ChatCancellationAtTheEnd, CancelAllStopsRunningAndLaterTurnsAndWaitIdleSeesTheirGuardsGo) {
    auto registry = std::make_shared<ChatCancellationRegistry>();
    core::CancellationToken first, second;
    std::optional<ChatCancellationGuard> a = registry->try_register_turn(1, first);
    std::optional<ChatCancellationGuard> b = registry->try_register_turn(2, second);
    ASSERT_TRUE(a && b);

    EXPECT_EQ(registry->cancel_all(), 2u);
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_TRUE(second.is_cancelled());
    EXPECT_FALSE(registry->cancel(1)) << "a turn already cancelled is not cancelled again";

    // A turn that starts while the program closes runs only to store itself as stopped.
    core::CancellationToken late;
    std::optional<ChatCancellationGuard> c = registry->try_register_turn(3, late);
    ASSERT_TRUE(c);
    EXPECT_TRUE(late.is_cancelled());

    EXPECT_FALSE(registry->wait_idle(std::chrono::steady_clock::now() + 10ms)) << "three guards are still held";
    a.reset();
    c.reset();
    std::thread storing([&] { b.reset(); });  // the last turn ends on its own thread
    EXPECT_TRUE(registry->wait_idle(std::chrono::steady_clock::now() + 30s));
    storing.join();
    EXPECT_FALSE(registry->contains(2));
}

}  // namespace
