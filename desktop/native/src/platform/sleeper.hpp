// Awaitable sleeps on the platform's clock. Every periodic loop sleeps through a Sleeper, so
// tests move time with a fake clock instead of waiting.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "support/clock.hpp"

namespace marvolin::desktop::platform {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Completes once the monotonic clock has moved on by at least D, on the caller's executor.
    // The waiting task is held by that executor's context alone, so a context that shuts down
    // destroys it: loops that hold App, which holds the sleeper, end with the runtime.
    virtual boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) = 0;
    // The clock the sleeps are measured on.
    virtual const Clock& clock() const = 0;
};

}  // namespace marvolin::desktop::platform
