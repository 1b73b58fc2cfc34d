/*
 * Checks the JSON text that the status commands reply with: the shown status before and after the
 * start, and the last run before and after one is recorded.
 */
#include "app/commands/status_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace marvolin::desktop {
namespace {

using namespace testing;
using marvolin::testing::read_file;
using marvolin::testing::write_file;

TEST_F(Commands, GetStatusRepliesTheShownStatus) {
    EXPECT_EQ(call("get_status"), R"({"state":"starting"})");
    start();
    EXPECT_EQ(call("get_status"), R"({"state":"unpaired"})");
}

TEST_F(Commands, GetLastRun) {
    EXPECT_EQ(call("get_last_run"), "null");
    app->run_tracker.with([](RunTracker& t) {
        // The quotes in the device name must come back escaped in the reply.
        t.last_run = LastRun{"Pixel \"8\"", 12, "/t/Pixel 8", 1767225600123};
    });
    EXPECT_EQ(call("get_last_run"), R"({"device":"Pixel \"8\"","count":12,"path":"/t/Pixel 8",)"
                                    R"("finished_at_ms":1767225600123})");
}

}  // namespace
}  // namespace marvolin::desktop
