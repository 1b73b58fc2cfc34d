// Sleeps that end only when the test moves the fake clock past their deadline.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "support/sleeper.hpp"

namespace marvolin::testing {

class FakeSleeper final : public Sleeper {
public:
    explicit FakeSleeper(std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>())
        : clock_(std::move(clock)) {}

    const Clock& clock() const override { return *clock_; }
    boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) override;

    // Moves the clock on by D as time would pass: the sleeps due on the way end in the order of
    // their deadlines, each with the clock at its deadline, and each woken task has run on to
    // its next wait before the clock moves further. From the test's thread only, while the
    // sleeping tasks' executors run.
    void advance(std::chrono::nanoseconds d);
    // Sleeps waiting now.
    std::size_t sleeping() const;

private:
    struct Parked;
    struct Waiter {
        MonotonicInstant deadline;
        std::weak_ptr<Parked> parked;
    };

    std::shared_ptr<FakeClock> clock_;
    mutable std::mutex mutex_;  // the waiters, and the clock's moves against new sleeps
    std::vector<Waiter> waiters_;
};

}  // namespace marvolin::testing
