#include "testing/fake_sleeper.hpp"

#include <algorithm>
#include <future>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace marvolin::testing {

namespace asio = boost::asio;

// A sleep's timer, which only the test ends. It belongs to the sleeping task, and is touched
// only on that task's executor.
struct FakeSleeper::Parked {
    explicit Parked(const asio::any_io_executor& executor)
        : executor(executor), timer(executor, asio::steady_timer::time_point::max()) {}
    asio::any_io_executor executor;
    asio::steady_timer timer;
};

asio::awaitable<void> FakeSleeper::sleep_for(std::chrono::nanoseconds d) {
    if (d <= std::chrono::nanoseconds::zero()) {
        co_return;
    }
    auto parked = std::make_shared<Parked>(co_await asio::this_coro::executor);
    {
        std::lock_guard lock(mutex_);
        waiters_.push_back(Waiter{clock_->monotonic_now() + d, parked});
    }
    // The wake is posted to this executor, so it cannot run before the wait has begun.
    co_await parked->timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

void FakeSleeper::advance(std::chrono::nanoseconds d) {
    const MonotonicInstant target = clock_->monotonic_now() + d;
    for (;;) {
        std::vector<std::shared_ptr<Parked>> due;
        {
            std::lock_guard lock(mutex_);
            auto next = std::min_element(
                waiters_.begin(), waiters_.end(),
                [](const Waiter& a, const Waiter& b) { return a.deadline < b.deadline; });
            const MonotonicInstant now = clock_->monotonic_now();
            if (next == waiters_.end() || next->deadline > target) {
                clock_->advance(target - now);
                return;
            }
            clock_->advance(std::max(next->deadline, now) - now);
            const MonotonicInstant at = clock_->monotonic_now();
            std::erase_if(waiters_, [&](Waiter& w) {
                if (w.deadline > at) {
                    return false;
                }
                // A sleep whose task is gone has nothing left to wake.
                if (auto parked = w.parked.lock()) {
                    due.push_back(std::move(parked));
                }
                return true;
            });
        }
        for (auto& parked : due) {
            // Ending the wait queues the task's resumption; what is posted after it runs once
            // the task has gone on to its next wait.
            auto ran = std::make_shared<std::promise<void>>();
            auto done = ran->get_future();
            auto executor = parked->executor;
            asio::post(executor, [parked = std::move(parked), ran]() mutable {
                parked->timer.cancel();
                auto executor = parked->executor;
                parked.reset();
                asio::post(executor, [ran] { ran->set_value(); });
            });
            // Bounded, so that a stopped executor fails the test instead of hanging it.
            done.wait_for(std::chrono::seconds(10));
        }
    }
}

std::size_t FakeSleeper::sleeping() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        waiters_.begin(), waiters_.end(), [](const Waiter& w) { return !w.parked.expired(); }));
}

}  // namespace marvolin::testing
