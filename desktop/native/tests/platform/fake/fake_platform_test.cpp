/*
 * Checks the fakes that let timed code run without real waiting. Coroutines on an io_context sleep
 * on FakeSleeper, advance() moves the time they wait for, and the context must then be polled or
 * run before a woken task continues. The tests therefore alternate between the two and look at the
 * results after each poll. FakeMainThread works in a similar way: posted jobs wait until
 * run_pending() is called.
 */
#include "platform/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace marvolin::desktop::platform::fake {
namespace {

using namespace std::chrono_literals;

TEST(FakeSleeper, WakesOnlyTheSleepsTheClockHasPassed) {
    boost::asio::io_context io;
    FakePlatform fakes;
    std::vector<int> woke;
    auto sleeper_task = [&](int id, std::chrono::seconds d) -> boost::asio::awaitable<void> {
        co_await fakes.sleeper->sleep_for(d);
        woke.push_back(id);
    };
    boost::asio::co_spawn(io, sleeper_task(1, 5s), boost::asio::detached);
    boost::asio::co_spawn(io, sleeper_task(2, 10s), boost::asio::detached);
    // co_spawn only queues the tasks here; this poll carries both up to their sleep, so that they
    // count as sleeping.
    io.poll();
    EXPECT_EQ(fakes.sleeper->sleeping(), 2u);

    fakes.sleeper->advance(4s);
    io.poll();
    EXPECT_TRUE(woke.empty());

    fakes.sleeper->advance(1s);  // exactly the first deadline
    // At 5 s in all, the first task is due and the second still has 5 s to go, so just id 1 is
    // added.
    io.poll();
    EXPECT_EQ(woke, std::vector<int>{1});

    fakes.sleeper->advance(1h);
    io.run();  // nothing keeps the context busy once every sleep ended
    EXPECT_EQ(woke, (std::vector<int>{1, 2}));
    // The requested lengths stay on record in the order asked, even after those sleeps have ended.
    EXPECT_EQ(fakes.sleeper->requested(), (std::vector<std::chrono::nanoseconds>{5s, 10s}));
}

TEST(FakeSleeper, ALoopSleepsThroughTheFakeClock) {
    boost::asio::io_context io;
    FakePlatform fakes;
    int ticks = 0;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < 3; ++i) {
                co_await fakes.sleeper->sleep_for(5s);
                ++ticks;
            }
        },
        boost::asio::detached);
    const auto start = fakes.clock->monotonic_now();
    // Each round needs the poll first: it lets the loop count its last tick and ask for the next
    // sleep, which advance() then ends. The third tick is left for the run() after the loop.
    for (int i = 0; i < 3; ++i) {
        io.poll();
        ASSERT_EQ(fakes.sleeper->sleeping(), 1u);
        fakes.sleeper->advance(5s);
    }
    io.run();
    EXPECT_EQ(ticks, 3);
    // Advancing the sleeper also moves the platform's clock, here by 3 x 5 s.
    EXPECT_EQ(fakes.clock->monotonic_now() - start, 15s);
}

// Nobody advances the time here, so a zero sleep that waited for it would never set done.
TEST(FakeSleeper, AZeroSleepEndsAtOnce) {
    boost::asio::io_context io;
    FakePlatform fakes;
    bool done = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            co_await fakes.sleeper->sleep_for(0s);
            done = true;
        },
        boost::asio::detached);
    io.run();
    EXPECT_TRUE(done);
}

// The unnamed pointer lives in the coroutine's frame, so its lifetime shows when the frame is
// destroyed.
boost::asio::awaitable<void> sleep_holding(std::shared_ptr<int> /*held*/,
                                           std::shared_ptr<FakeSleeper> sleeper) {
    co_await sleeper->sleep_for(1h);
}

// The sleeper keeps no hold on a waiting task: an App holding the sleeper would otherwise be
// kept alive by its own loops.
TEST(FakeSleeper, ATaskWaitingWhenItsContextEndsIsDestroyedWithIt) {
    FakePlatform fakes;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    {
        boost::asio::io_context io;
        // Moving held leaves the frame as the sole owner; a copy kept by the test would stop
        // watched from expiring.
        boost::asio::co_spawn(io, sleep_holding(std::move(held), fakes.sleeper),
                              boost::asio::detached);
        io.poll();
        ASSERT_EQ(fakes.sleeper->sleeping(), 1u);
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(fakes.sleeper->sleeping(), 0u);
    fakes.sleeper->advance(1h);  // nothing is left to wake
}

TEST(FakeMainThread, RunsPostedJobsInOrderIncludingThoseTheyPost) {
    FakeMainThread main_thread;
    std::vector<int> order;
    main_thread.post([&] {
        order.push_back(1);
        main_thread.post([&] { order.push_back(3); });
    });
    main_thread.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    // The count includes the job posted while running. That job queues behind the one already
    // waiting, hence 1, 2, 3.
    EXPECT_EQ(main_thread.run_pending(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace marvolin::desktop::platform::fake
