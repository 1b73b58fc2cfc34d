/*
 * Runs the real sleeper on an io_context, once to the end of a short sleep and once with the
 * context destroyed in the middle of a long one. The second case proves that a waiting task does
 * not outlive its context.
 */
#include "support/sleeper.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace marvolin {
namespace {

TEST(SystemSleeper, SleepsAtLeastTheDuration) {
    boost::asio::io_context io;
    auto sleeper = system_sleeper();
    auto start = sleeper->clock().monotonic_now();
    MonotonicInstant end{};
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            co_await sleeper->sleep_for(std::chrono::milliseconds(5));
            end = sleeper->clock().monotonic_now();
        },
        boost::asio::detached);
    // Returns once the coroutine has finished, so end is set before it is compared.
    io.run();
    EXPECT_GE(end - start, std::chrono::milliseconds(5));
}

// The program's loops hold App, which holds the sleeper: the context's end must free them.
TEST(SystemSleeper, ATaskWaitingWhenItsContextEndsIsDestroyedWithIt) {
    auto sleeper = system_sleeper();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    {
        boost::asio::io_context io;
        // The lambda is a temporary, so the task takes its objects as parameters, which its frame
        // keeps.
        boost::asio::co_spawn(
            io,
            [](std::shared_ptr<int>, std::shared_ptr<Sleeper> s) -> boost::asio::awaitable<void> {
                co_await s->sleep_for(std::chrono::hours(1));
            }(std::move(held), sleeper),
            boost::asio::detached);
        // Runs the task up to its one-hour wait without blocking for it.
        io.poll();
        ASSERT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace marvolin
