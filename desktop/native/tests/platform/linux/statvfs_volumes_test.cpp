#include "platform/linux/statvfs_volumes.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace marvolin::desktop::platform::linux_os {
namespace {

TEST(StatvfsVolumes, AnswersForTheFolderItselfAndFailsForAMissingOne) {
    marvolin::testing::TempDir dir;
    StatvfsVolumes volumes;
    auto space = volumes.volume_free_space(dir.path());
    ASSERT_TRUE(space);
    EXPECT_GT(space->total, 0u);
    EXPECT_GT(space->cluster_size, 0u);
    EXPECT_LE(space->available, space->total);
    EXPECT_EQ(space->total % space->cluster_size, 0u);

    // No walk up to the parent: a target folder that is not there is no answer at all.
    auto missing = volumes.volume_free_space(dir / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoKind::not_found);
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
