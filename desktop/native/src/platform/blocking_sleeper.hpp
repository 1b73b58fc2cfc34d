// Sleeps of a plain thread (one that is not a runtime worker), on an injectable clock, so a
// wait loop can be tested without waiting.
#pragma once

#include <chrono>

namespace marvolin::desktop::platform {

class BlockingSleeper {
public:
    virtual ~BlockingSleeper() = default;
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

}  // namespace marvolin::desktop::platform
