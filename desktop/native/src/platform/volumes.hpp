// Free space of the volume a folder lives on.
#pragma once

#include <cstdint>
#include <filesystem>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

struct VolumeSpace {
    std::uint64_t available = 0;  // bytes this user may still write
    std::uint64_t total = 0;
    std::uint64_t cluster_size = 0;

    friend bool operator==(const VolumeSpace&, const VolumeSpace&) = default;
};

class Volumes {
public:
    virtual ~Volumes() = default;
    // Asks about PATH itself: a path that does not exist is an error, not its parent's volume.
    virtual Result<VolumeSpace> volume_free_space(const std::filesystem::path& path) const = 0;
};

}  // namespace marvolin::desktop::platform
