/*
 * Checks that a hand-driven clock stands still between calls, that advancing it moves monotonic
 * and wall time together, and that setting the wall time, even backwards, leaves monotonic time
 * alone.
 */
#include "support/clock.hpp"

#include <gtest/gtest.h>

namespace marvolin {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, MovesOnlyWhenToldAndWallTimeCanJumpAlone) {
    FakeClock clock;
    const auto mono = clock.monotonic_now();
    const auto wall = clock.system_now();
    EXPECT_EQ(clock.monotonic_now(), mono);

    clock.advance(1500ms);
    EXPECT_EQ(clock.monotonic_now() - mono, 1500ms);
    EXPECT_EQ(clock.system_now() - wall, 1500ms);

    clock.set_system(wall - 24h);
    EXPECT_EQ(clock.system_now(), wall - 24h);
    EXPECT_EQ(clock.monotonic_now() - mono, 1500ms);
}

}  // namespace
}  // namespace marvolin
