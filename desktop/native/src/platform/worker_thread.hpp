// A thread with a stack of a chosen size, for work that needs more stack than the default.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

// Why the thread could not be made: the system's own message.
struct ThreadError {
    std::string message;
};

class ThreadRunner {
public:
    virtual ~ThreadRunner() = default;
    // Runs JOB on a new thread named NAME (at most 15 bytes) with STACK_BYTES of stack and
    // waits for it to end.
    virtual Result<void, ThreadError> run_and_wait(std::string_view name, std::size_t stack_bytes,
                                                   std::function<void()> job) = 0;
};

}  // namespace marvolin::desktop::platform
