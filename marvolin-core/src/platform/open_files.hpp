// The process's open-file limit: each phone connection holds a descriptor, so the service
// starts with as many as the system lets it have.
#pragma once

#include <cstdint>

#include "support/error.hpp"

namespace marvolin {

struct OpenFileLimit {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
};

// Raises the soft limit to the hard one; returns the limits in force afterwards.
Result<OpenFileLimit> raise_open_file_limit();

}  // namespace marvolin
