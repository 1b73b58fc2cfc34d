// The application as the Linux program builds it: the window host (GTK + WebKitGTK, or the
// windowless host in test mode), the async runtime, App, the command handler, the setup step
// and GLib's main loop, which runs until an explicit exit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/startup/startup.hpp"
#include "platform/platform.hpp"

namespace marvolin::desktop {

std::unique_ptr<ApplicationBuilder> make_linux_application_builder(platform::Platform platform,
                                                                   std::vector<std::string> args);

}  // namespace marvolin::desktop
