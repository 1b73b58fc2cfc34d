// Child processes started with posix_spawn: the firewall helper run, a copy of this program as
// the same user waited on through a pidfd, and plain programs whose output is collected.
#pragma once

#include <filesystem>

#include "platform/elevated_runner.hpp"
#include "platform/process_runner.hpp"

namespace marvolin::desktop::platform::linux_os {

// Nothing of the helper runs with more rights than the user has: firewalld asks polkit for
// each change, which asks the user.
class SpawnHelperRunner final : public ElevatedRunner {
public:
    // SELF is the file started: this very program, also after an update replaced the file.
    explicit SpawnHelperRunner(std::filesystem::path self = "/proc/self/exe")
        : self_(std::move(self)) {}

    Result<ElevatedExit, ElevatedStartError> run_elevated(
        std::string_view exe, std::span<const std::string> args,
        std::chrono::milliseconds limit) const override;

private:
    std::filesystem::path self_;
};

class SpawnProcessRunner final : public ProcessRunner {
public:
    Result<ProcessOutput> run(std::string_view program,
                              std::span<const std::string> args) const override;
};

}  // namespace marvolin::desktop::platform::linux_os
