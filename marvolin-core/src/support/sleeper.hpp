// Awaitable waits on an injectable clock: a rule that waits on time sleeps through a Sleeper, so
// tests move a fake clock instead of waiting.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "support/clock.hpp"

namespace marvolin {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // The clock the sleeps are measured on.
    virtual const Clock& clock() const = 0;
    // Completes on the caller's executor once clock() has moved on by at least D, or early when
    // the waiting task is cancelled: callers read the clock again. The waiting task is held by
    // that executor's context alone, so a context that shuts down destroys it.
    virtual boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) = 0;
};

// Sleeps on the machine's monotonic clock.
std::shared_ptr<Sleeper> system_sleeper();

}  // namespace marvolin
