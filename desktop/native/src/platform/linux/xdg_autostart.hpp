// The autostart entry of the freedesktop.org desktop session:
// $XDG_CONFIG_HOME/autostart/app.marvolin.desktop (XDG_CONFIG_HOME defaulting to ~/.config).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/autostart.hpp"
#include "platform/environment.hpp"
#include "platform/executable_path.hpp"

namespace marvolin::desktop::platform::linux_os {

inline constexpr std::string_view kAutostartFileName = "app.marvolin.desktop";

class XdgAutostart final : public Autostart {
public:
    XdgAutostart(std::shared_ptr<const Environment> env,
                 std::shared_ptr<const ExecutablePath> executable);

    Result<void, std::string> enable() override;
    bool switched_off() const override;

    // None when neither XDG_CONFIG_HOME (absolute) nor HOME names a folder.
    std::optional<std::filesystem::path> entry_path() const;

private:
    std::shared_ptr<const Environment> env_;
    std::shared_ptr<const ExecutablePath> executable_;
};

// One argument of an Exec line: always in double quotes, with '"', '`', '$' and '\' escaped
// by a backslash, then '\' doubled again for the string value and '%' written "%%".
std::string desktop_exec_argument(std::string_view argument);

// The entry for EXECUTABLE, carrying over the switch-off lines of EXISTING (the entry's
// present text, if any): "Hidden=true" and "X-GNOME-Autostart-enabled=false".
std::string autostart_entry(const std::filesystem::path& executable,
                            std::optional<std::string_view> existing);

// Whether an entry's text holds one of the switch-off lines.
bool entry_switched_off(std::string_view entry);

}  // namespace marvolin::desktop::platform::linux_os
