/*
 * Compares the JSON text of display statuses and of a finished run with exact strings, so a
 * renamed key, a changed key order or an absent optional written as null fails.
 */
#include "app/status/display_status.hpp"

#include <gtest/gtest.h>

#include "status_fixture.hpp"

namespace marvolin::desktop {
namespace {

using namespace testing;

TEST(StatusJson, KeysInOrderAndAbsentOptionalsLeftOut) {
    EXPECT_EQ(to_json(starting()).dump(), R"({"state":"starting"})");
    EXPECT_EQ(to_json(receiving("P", 7)).dump(),
              R"({"state":"receiving","device":"P","file":"a.jpg","percent":7})");
    // The queue's fourth value is nullopt, and its key is missing rather than null; without a
    // queue, as in the case before, the whole object is left out.
    EXPECT_EQ(
        to_json(receiving("P", 7, QueueProgress{2, 5, 100, std::nullopt})).dump(),
        R"({"state":"receiving","device":"P","file":"a.jpg","percent":7,"queue":{"index":2,"total":5,"bytes_left":100}})");
    EXPECT_EQ(to_json(warning("disk_low", "t")).dump(),
              R"({"state":"warning","kind":"disk_low","text":"t"})");
    EXPECT_EQ(to_json(DisplayStatus{DisplayStatus::Error{"storage", "m"}}).dump(),
              R"({"state":"error","kind":"storage","message":"m"})");
    EXPECT_EQ(to_json(LastRun{"P", 3, "/t/P", 1700000000123}).dump(),
              R"({"device":"P","count":3,"path":"/t/P","finished_at_ms":1700000000123})");
}

}  // namespace
}  // namespace marvolin::desktop
