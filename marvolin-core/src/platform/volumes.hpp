// Whether the volume a path lives on is there at all: a file on an unplugged drive is
// unreachable, not missing.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace marvolin {

// The mount points of this process's mount namespace.
std::vector<std::filesystem::path> current_mount_points();

// The root of the volume PATH lives on: the deepest mount point above it. None for an empty
// path and for a path below a removable-media folder (/media, /run/media, /mnt) where no
// volume is mounted, since the drive that belongs there is missing.
std::optional<std::filesystem::path> volume_root(
    const std::filesystem::path& path, std::span<const std::filesystem::path> mount_points);

// False for an empty path, for a path below a removable-media folder (/media, /run/media,
// /mnt) with no volume mounted there, and for a path whose volume root cannot be read.
bool path_root_reachable(const std::filesystem::path& path,
                         std::span<const std::filesystem::path> mount_points);

}  // namespace marvolin
