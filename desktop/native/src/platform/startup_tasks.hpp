// The start at sign-in of a packaged program: its startup task's state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

// The task's states as the system numbers them.
inline constexpr std::int32_t kTaskDisabled = 0;
inline constexpr std::int32_t kTaskDisabledByUser = 1;
inline constexpr std::int32_t kTaskEnabled = 2;
inline constexpr std::int32_t kTaskDisabledByPolicy = 3;
inline constexpr std::int32_t kTaskEnabledByPolicy = 4;

class StartupTasks {
public:
    virtual ~StartupTasks() = default;
    // The state of the package's task TASK_ID, or why it could not be read.
    virtual Result<std::int32_t, std::string> state(std::string_view task_id) const = 0;
};

}  // namespace marvolin::desktop::platform
