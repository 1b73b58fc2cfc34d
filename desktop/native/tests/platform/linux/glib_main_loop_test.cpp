#include "platform/linux/glib_main_loop.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace marvolin::desktop::platform::linux_os {
namespace {

using namespace std::chrono_literals;

// An exit asked for before the loop runs, or from another thread at any time, ends the loop
// with its code.
TEST(GlibMainLoop, EndsOnAnExitWhenEverItWasAskedFor) {
    for (const bool before_run : {true, false}) {
        GlibMainLoop loop;
        if (before_run) {
            loop.exit(3);
        }
        auto ran = std::async(std::launch::async, [&] { return loop.run(); });
        std::thread other;
        if (!before_run) {
            other = std::thread([&] { loop.exit(3); });
        }
        const bool ended = ran.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the loop still runs after an exit asked for "
                           << (before_run ? "before it ran" : "from another thread");
        if (!ended) {
            loop.exit(0);  // the loop runs by now: let the test end
        }
        EXPECT_EQ(ran.get(), ended ? 3 : 0);
        if (other.joinable()) {
            other.join();
        }
    }
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
