// What the health checks read on Linux. The start with the desktop session is the XDG
// autostart entry; it stands in for the StartupApproved value of the program's autostart:
// switched off reads as 03 00 ..., on as 02 00 ..., no entry as no value. Programs here are
// never packaged, so no startup task exists.
#pragma once

#include <memory>

#include "platform/linux/xdg_autostart.hpp"
#include "platform/registry_reader.hpp"
#include "platform/startup_tasks.hpp"

namespace marvolin::desktop::platform::linux_os {

inline constexpr std::string_view kStartupApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view kStartupApprovedName = "Marvolin";

class XdgStartupApproved final : public RegistryReader {
public:
    explicit XdgStartupApproved(std::shared_ptr<const XdgAutostart> autostart)
        : autostart_(std::move(autostart)) {}
    std::optional<RegistryValue> current_user_value(std::string_view key,
                                                    std::string_view name) const override;

private:
    std::shared_ptr<const XdgAutostart> autostart_;
};

class NoStartupTasks final : public StartupTasks {
public:
    Result<std::int32_t, std::string> state(std::string_view) const override {
        return fail(std::string("the program does not run from a package"));
    }
};

}  // namespace marvolin::desktop::platform::linux_os
