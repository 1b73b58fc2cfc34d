// What App reaches of the world in the real program on Linux: the service bound to all IPv4
// addresses and advertised on the network, libnotify, the desktop session's autostart entry,
// statvfs, a real port probe and real sleeps.
#pragma once

#include <memory>

#include "app/lifecycle/app_state.hpp"
#include "platform/platform.hpp"
#include "platform/window_host.hpp"
#include "support/runtime.hpp"

namespace marvolin::desktop {

// RUNTIME outlives the App these serve.
AppServices linux_app_services(Runtime& runtime, const platform::Platform& platform,
                               std::shared_ptr<platform::WindowHost> windows);

}  // namespace marvolin::desktop
