// Free space from statvfs on the path itself.
#pragma once

#include "platform/volumes.hpp"

namespace marvolin::desktop::platform::linux_os {

class StatvfsVolumes final : public Volumes {
public:
    Result<VolumeSpace> volume_free_space(const std::filesystem::path& path) const override;
};

}  // namespace marvolin::desktop::platform::linux_os
