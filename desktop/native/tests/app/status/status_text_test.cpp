/*
 * Pins the exact strings that the status helpers give for time left, for whole status lines and
 * for free space. The helpers are called directly on fixed values, so the rounding edges show up
 * as plain table rows.
 */
#include "app/status/status_text.hpp"

#include <gtest/gtest.h>

#include "status_fixture.hpp"

namespace marvolin::desktop {
namespace {

using namespace testing;

TEST(StatusText, EtaSuffixes) {
    // Minutes round to the nearest: 89 s reads as 1, 90 s as 2. From 3600 s the full hours are cut
    // off first and the rest is rounded by itself, so 7190 s is 1 h plus 3590 s, which reads as 60
    // min.
    const std::vector<std::pair<std::optional<std::uint64_t>, std::string>> rows = {
        {std::nullopt, ""},
        {59, " \u00b7 under a minute left"},
        {60, " \u00b7 about 1 min left"},
        {89, " \u00b7 about 1 min left"},
        {90, " \u00b7 about 2 min left"},
        {3599, " \u00b7 about 60 min left"},
        {3600, " \u00b7 about 1 h 0 min left"},
        {7190, " \u00b7 about 1 h 60 min left"},
    };
    for (const auto& [secs, text] : rows) {
        EXPECT_EQ(eta_text(secs), text) << (secs ? *secs : 0);
    }
}

TEST(StatusText, QueueOfTwoOrMoreShowsThePositionInsteadOfThePercent) {
    EXPECT_EQ(status_text(receiving("Pixel", 42, QueueProgress{1, 1, 10, 5})),
              "Receiving from Pixel \u2026 42 %");
    EXPECT_EQ(status_text(receiving("Pixel", 42, QueueProgress{1, 2, 10, 90})),
              "Receiving from Pixel \u00b7 1 of 2 \u00b7 about 2 min left");
    EXPECT_EQ(status_text(DisplayStatus{DisplayStatus::Error{"storage", "boom"}}), "Error: boom");
    EXPECT_EQ(status_text(starting()), "Starting \u2026");
}

TEST(StatusText, FreeGibHaveOneDecimal) {
    EXPECT_EQ(gib_text(4.3), "4.3");
    // Rounded, not cut: 4.99 gives 5.0 rather than 4.9.
    EXPECT_EQ(gib_text(4.99), "5.0");
    EXPECT_EQ(gib_text(0.0), "0.0");
}

}  // namespace
}  // namespace marvolin::desktop
