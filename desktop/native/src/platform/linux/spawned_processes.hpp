// Child processes started with posix_spawn: the elevated helper run (through pkexec unless
// already root) waited on through a pidfd, and plain programs whose output is collected.
#pragma once

#include <filesystem>

#include "platform/elevated_runner.hpp"
#include "platform/process_runner.hpp"

namespace marvolin::desktop::platform::linux_os {

// pkexec's answers when the authorization was dismissed or refused.
inline constexpr std::uint32_t kPkexecDismissed = 126;
inline constexpr std::uint32_t kPkexecNotAuthorized = 127;

class SpawnElevatedRunner final : public ElevatedRunner {
public:
    // SELF is the file started as root; pkexec is handed the executable's own path instead,
    // since it resolves its argument in its own process.
    explicit SpawnElevatedRunner(std::filesystem::path self = "/proc/self/exe")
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
