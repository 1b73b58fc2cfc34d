/*
 * Exercises the runtime's three ways in: blocking jobs, block_on for a coroutine, and spawn for a
 * detached task. Failures travel as JobError values, not as exceptions reaching the caller. The
 * later tests fix the shutdown rules: stop finishes accepted jobs and turns away new work, and
 * destruction frees tasks that are still waiting.
 */
#include "support/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "support/watch.hpp"

namespace marvolin {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingJobGivesItsValueOrTheErrorOfAThrow) {
    Runtime rt(Runtime::Options{2, 2});
    // The coroutine reads rt through this closure, so the closure must stay alive until block_on
    // returns.
    auto task = [&]() -> asio::awaitable<std::pair<int, std::string>> {
        auto ok = co_await rt.run_blocking([] { return 41 + 1; });
        auto bad = co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
        co_return std::pair{ok.value(), bad.error().text()};
    };
    auto r = rt.block_on(task());
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->first, 42);
    EXPECT_EQ(r->second, "job failed: disk gone");

    // The runtime survives the throw.
    auto again = rt.submit_blocking([] { return std::string("still here"); }).get();
    EXPECT_EQ(again, "still here");
}

TEST(Runtime, BlockOnReportsATaskThatThrowsAndRefusesToRunOnAWorker) {
    Runtime rt(Runtime::Options{1, 1});
    auto throwing = []() -> asio::awaitable<int> {
        // The co_return below makes this a coroutine, so the throw happens when block_on runs it,
        // not when throwing() is called.
        throw std::logic_error("bad state");
        co_return 0;
    };
    EXPECT_EQ(rt.block_on(throwing()).error(), (JobError{JobError::Kind::failed, "bad state"}));

    // block_on from inside the runtime would wait on the thread that has to do the work.
    auto nested = [&]() -> asio::awaitable<JobError::Kind> {
        auto inner = []() -> asio::awaitable<void> { co_return; };
        co_return rt.block_on(inner()).error().kind;
    };
    // The outer block_on succeeds; its value is the error kind the inner call returned.
    EXPECT_EQ(rt.block_on(nested()).value(), JobError::Kind::refused);
}

TEST(Runtime, StopRunsEveryAcceptedJobAndAnswersLaterOnesWithStopped) {
    std::atomic<int> done{0};
    std::vector<std::future<Result<void, JobError>>> accepted;
    Runtime rt(Runtime::Options{2, 2});
    // More jobs than the runtime can be running at once, so some are likely still queued when stop
    // is called.
    for (int i = 0; i < 50; ++i) {
        accepted.push_back(rt.submit_blocking([&] { ++done; }));
    }
    rt.stop();
    // Read straight after stop without touching the futures, so stop itself must wait for the
    // jobs.
    EXPECT_EQ(done.load(), 50);
    for (auto& f : accepted) {
        EXPECT_TRUE(f.get().has_value());
    }

    // The future must still become ready after the stop, or this get would hang.
    auto late = rt.submit_blocking([&] { ++done; }).get();
    EXPECT_EQ(late.error().kind, JobError::Kind::stopped);
    EXPECT_EQ(done.load(), 50);
    auto never = []() -> asio::awaitable<int> { co_return 1; };
    EXPECT_EQ(rt.block_on(never()).error().kind, JobError::Kind::stopped);
}

TEST(Runtime, StopDestroysTasksThatNeverEndAndWhatTheyHold) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch_held = held;
    watch::Sender<int> tx(0);
    std::atomic<bool> parked{false};
    {
        Runtime rt(Runtime::Options{2, 1});
        // What the task needs is passed as parameters, which live in the coroutine frame. Captures
        // would live in this closure, which is destroyed before rt while the task is still
        // suspended.
        auto waits_forever = [](std::shared_ptr<int> keep, watch::Receiver<int> rx,
                                std::atomic<bool>& parked) -> asio::awaitable<void> {
            parked = true;
            (void)co_await rx.changed();
            (void)keep;
        };
        rt.spawn(waits_forever(std::move(held), tx.subscribe(), parked));
        // Shows that the task has started. The flag is set just before the wait, so the task may
        // not be suspended yet.
        while (!parked) {
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(watch_held.expired());
    tx.send(1);  // must not touch the destroyed task
}

}  // namespace
}  // namespace marvolin
