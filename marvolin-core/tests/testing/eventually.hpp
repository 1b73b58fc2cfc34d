// Waiting in a test for what another thread or process does in its own time.
#pragma once

#include <chrono>
#include <thread>

namespace marvolin::testing {

// Polls CONDITION for up to five seconds; whether it came true.
template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace marvolin::testing
