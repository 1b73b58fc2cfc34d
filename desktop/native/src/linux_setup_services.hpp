// What setup and the tray handlers reach in the real program on Linux: logind keep-awake, the
// firewall and update loops, the relaunch marker. No web runtime check and no startup-task
// activation: the web view is linked in and the program is never a store package here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/startup/setup.hpp"
#include "app/updates/update.hpp"

namespace marvolin::desktop {

// UPDATES may be none (no data home to install into): then no update loop runs and the tray's
// check does nothing.
std::shared_ptr<const SetupServices> linux_setup_services(
    std::vector<std::string> args, std::shared_ptr<platform::TrayFactory> tray,
    std::shared_ptr<Updates> updates, std::function<void(int)> exit);

}  // namespace marvolin::desktop
