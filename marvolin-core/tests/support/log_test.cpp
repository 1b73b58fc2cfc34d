/*
 * Checks the text form of one log record, then the capturing sink that tests use to inspect
 * events. Both rest on the same fields: the line prints them after the message, the capture looks
 * them up by name.
 */
#include "support/log.hpp"

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"

namespace marvolin::log {
namespace {

TEST(Log, LineCarriesTimeLevelTargetMessageAndFields) {
    using namespace std::chrono;
    Record r{sys_days{2026y / 12 / 17} + 3h + 22min + 58s + 123456us,
             Level::warn,
             "marvolin_core::config",
             "could not migrate legacy data",
             {text("from", R"(C:\old "x")"), display("error", "denied"), number("n", 3)}};
    // text quotes its value and escapes within it, while display and number write theirs bare.
    EXPECT_EQ(format_line(r),
              R"(2026-12-17T03:22:58.123456Z  WARN marvolin_core::config: could not migrate )"
              R"(legacy data from="C:\\old \"x\"" error=denied n=3)");
}

TEST(Log, CaptureSeesEventsAndRestoresPreviousSink) {
    {
        testing::LogCapture capture;
        info("t", "hello", {flag("ok", true)});
        auto hits = capture.with_message("hello");
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(testing::LogCapture::field(hits[0], "ok"), "true");
    }
    // Installed after the first capture has ended, so it counts only "after" and not "hello".
    testing::LogCapture outer;
    info("t", "after");
    EXPECT_EQ(outer.records().size(), 1u);
}

}  // namespace
}  // namespace marvolin::log
