/*
 * Asks statvfs about the path and turns its block counts into bytes, or returns the errno as an
 * IoError.
 */
#include "platform/linux/statvfs_volumes.hpp"

#include <sys/statvfs.h>

#include <cerrno>

namespace marvolin::desktop::platform::linux_os {

Result<VolumeSpace> StatvfsVolumes::volume_free_space(const std::filesystem::path& path) const {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        return fail(IoError::from_errno(errno));
    }
    // Both counts below are in f_frsize units, not f_bsize; f_bavail leaves out the blocks
    // reserved for root.
    const std::uint64_t unit = st.f_frsize;
    return VolumeSpace{static_cast<std::uint64_t>(st.f_bavail) * unit,
                       static_cast<std::uint64_t>(st.f_blocks) * unit, unit};
}

}  // namespace marvolin::desktop::platform::linux_os
