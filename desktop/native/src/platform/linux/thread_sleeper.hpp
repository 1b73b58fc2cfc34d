// Sleeps of a plain thread on the machine's clock.
#pragma once

#include <thread>

#include "platform/blocking_sleeper.hpp"

namespace marvolin::desktop::platform::linux_os {

class ThreadSleeper final : public BlockingSleeper {
public:
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace marvolin::desktop::platform::linux_os
