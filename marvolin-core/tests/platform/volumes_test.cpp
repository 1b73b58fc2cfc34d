/*
 * Checks which mount point a path belongs to, first against a fixed mount list and then against
 * the mounts this process really has.
 */
#include "platform/volumes.hpp"

#include <gtest/gtest.h>

namespace marvolin {
namespace {

TEST(Volumes, RemovableFoldersNeedTheirVolumeMounted) {
    using std::filesystem::path;
    // Only "/" lies above /media/anna/Other, /mnt/nas and /run/media/anna/SD. For such removable
    // places that means the volume is absent, so the answer is nullopt, not the root.
    const std::vector<path> mounts = {"/", "/media/anna/USB", "/proc"};
    EXPECT_EQ(volume_root("/home/a/Bilder/x.jpg", mounts), path("/"));
    EXPECT_EQ(volume_root("/media/anna/USB/Pixel/x.jpg", mounts), path("/media/anna/USB"));
    EXPECT_EQ(volume_root("/media/anna/Other/Pixel/x.jpg", mounts), std::nullopt);
    EXPECT_EQ(volume_root("/mnt/nas/x.jpg", mounts), std::nullopt);
    EXPECT_EQ(volume_root("/run/media/anna/SD/x.jpg", mounts), std::nullopt);
    EXPECT_EQ(volume_root("", mounts), std::nullopt);
    EXPECT_TRUE(path_root_reachable("/home/a/Bilder/x.jpg", mounts));
    EXPECT_FALSE(path_root_reachable("/mnt/nas/x.jpg", mounts));
}

TEST(Volumes, ThisProcessSeesItsRootMounted) {
    auto mounts = current_mount_points();
    EXPECT_NE(std::find(mounts.begin(), mounts.end(), std::filesystem::path("/")), mounts.end());
}

}  // namespace
}  // namespace marvolin
