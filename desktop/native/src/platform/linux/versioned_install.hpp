// The Linux install of an update: each version in a folder of its own under the program's
// data home, a "current" link naming the one to start, and the new program exec'd in place of
// the running one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/environment.hpp"
#include "platform/update_installer.hpp"

namespace marvolin::desktop::platform::linux_os {

inline constexpr std::string_view kProgramFileName = "marvolin-desktop";

// $XDG_DATA_HOME/marvolin when that is an absolute path, else $HOME/.local/share/marvolin.
Result<std::filesystem::path, std::string> program_data_home(const Environment& env);

class VersionedInstall final : public UpdateInstaller {
public:
    VersionedInstall(std::filesystem::path home, std::shared_ptr<ProcessReplacer> replacer)
        : home_(std::move(home)), replacer_(std::move(replacer)) {}

    // Writes HOME/versions/VERSION/marvolin-desktop (0755, synced), points HOME/current at that
    // folder by an atomic rename of a fresh link, then replaces the process by the program.
    Result<void, std::string> install(std::string_view version, std::string_view program) override;

private:
    std::filesystem::path home_;
    std::shared_ptr<ProcessReplacer> replacer_;
};

// Marks every descriptor above standard error close-on-exec (the listener, the start gate and
// any socket must not live on in the new program), then execv without arguments.
class ExecvReplacer final : public ProcessReplacer {
public:
    // BEFORE_EXEC runs just before the hand-over: the log file's writer thread ends with the
    // process image, so queued lines are written out there.
    explicit ExecvReplacer(std::function<void()> before_exec = {})
        : before_exec_(std::move(before_exec)) {}
    Result<void, std::string> replace_process(const std::filesystem::path& executable) override;

private:
    std::function<void()> before_exec_;
};

}  // namespace marvolin::desktop::platform::linux_os
