/*
 * Feeds accept failures to the log limiter at chosen times, without waiting, and checks when a
 * line is due and what count it carries.
 */
#include "server/accept_failures.hpp"

#include <gtest/gtest.h>

namespace marvolin::server {
namespace {

using namespace std::chrono_literals;

TEST(AcceptFailureLog, OneLineASecondCountingTheFailuresHeldBack) {
    const AcceptFailureLog::Clock::time_point t0{};
    AcceptFailureLog failures;
    // The line at 1000 ms counts 4: the failures at 1, 500, 999 and 1000. The one at 5000 ms
    // counts 2, itself and 1001.
    const struct {
        std::chrono::milliseconds at;
        std::optional<std::uint64_t> line;
    } steps[] = {
        {0ms, 1},    {1ms, std::nullopt},    {500ms, std::nullopt}, {999ms, std::nullopt},
        {1000ms, 4}, {1001ms, std::nullopt}, {5000ms, 2},           {5000ms, std::nullopt},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(failures.note(t0 + step.at), step.line) << step.at.count();
    }
}

}  // namespace
}  // namespace marvolin::server
