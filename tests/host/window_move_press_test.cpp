// The press a title-bar drag moves the window from: only while the primary button is held, and once.
#include <gtest/gtest.h>

#include "host/desktop/window_move_press.h"

namespace {

using lumora::host::WindowMovePress;

TEST(WindowMovePress, MovesOnlyFromAHeldPrimaryPressAndOnce) {
    WindowMovePress press;
    EXPECT_FALSE(press.take()) << "no press yet";

    press.pressed(1, 10, 20, 300);
    auto held = press.take();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->x, 10);
    EXPECT_EQ(held->y, 20);
    EXPECT_EQ(held->time, 300u);
    EXPECT_FALSE(press.take()) << "a press starts one move";

    // A click that ended before the page asked for the move (a title-bar button, a slow page) moves nothing.
    press.pressed(1, 5, 5, 400);
    press.released(1);
    EXPECT_FALSE(press.take());

    // Other buttons neither start nor end the primary press.
    press.pressed(3, 1, 1, 500);
    EXPECT_FALSE(press.take());
    press.pressed(1, 7, 8, 600);
    press.released(3);
    ASSERT_TRUE(press.take());
}

}  // namespace
