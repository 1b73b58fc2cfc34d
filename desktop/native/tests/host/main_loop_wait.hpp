// Waiting in the real host's tests: the main loop runs until a condition holds, blocked in the
// loop between events, and a wait that runs out throws with the condition's name, so a page
// that never answers fails its own test instead of the whole program's time limit.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace marvolin::testing {

// Far above what a loaded machine needs, and below the test program's time limit.
inline constexpr std::chrono::seconds kWaitLimit{30};

struct WaitTimedOut : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void pump_until(std::string_view what, const std::function<bool()>& condition,
                       std::chrono::seconds limit = kWaitLimit) {
    bool expired = false;
    const guint timer = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!condition()) {
        if (expired) {
            throw WaitTimedOut("timed out after " + std::to_string(limit.count()) +
                               " s waiting for " + std::string(what));
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!expired) {
        g_source_remove(timer);
    }
}

}  // namespace marvolin::testing
