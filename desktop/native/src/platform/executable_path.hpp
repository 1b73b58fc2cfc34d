// Where the running program's executable lies.
#pragma once

#include <filesystem>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

class ExecutablePath {
public:
    virtual ~ExecutablePath() = default;
    virtual Result<std::filesystem::path> executable_path() const = 0;
};

}  // namespace marvolin::desktop::platform
