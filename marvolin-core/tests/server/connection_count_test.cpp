/*
 * Opens and closes counted connections and checks that each fall in their number is reported at
 * exactly one look.
 */
#include "server/connection_count.hpp"

#include <gtest/gtest.h>

namespace marvolin::server {
namespace {

TEST(ConnectionCount, ReportsEachFallOnceIncludingBurstsBetweenLooks) {
    ConnectionCount count;
    EXPECT_FALSE(count.fell_since_last_look());
    for (int i = 0; i < 3; ++i) {
        count.opened();
        count.note_peak();
    }
    EXPECT_FALSE(count.fell_since_last_look());  // only grew
    count.closed();
    EXPECT_TRUE(count.fell_since_last_look());
    EXPECT_FALSE(count.fell_since_last_look());  // reported once

    // The count goes 2, 3, 2, so both looks see the same number; only the noted peak of 3 reveals
    // the fall.
    count.opened();
    count.note_peak();
    count.closed();
    EXPECT_TRUE(count.fell_since_last_look());  // came and went between two looks
    EXPECT_EQ(count.live(), 2u);
}

}  // namespace
}  // namespace marvolin::server
