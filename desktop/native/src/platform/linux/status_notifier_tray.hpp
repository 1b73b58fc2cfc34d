// The tray as a StatusNotifierItem of our own on the session bus, its menu exported with
// dbusmenu. Needs the GLib main loop running on the calling (main) thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/tray.hpp"

namespace marvolin::desktop::platform::linux_os {

// Builds the item and exports it at once. It registers with the StatusNotifierWatcher whenever
// one owns that name on the session bus: at start, when a tray host starts later, and again
// after one restarts. ON_REGISTERED (may be empty) learns each change: true once a watcher took
// the item, false while none has it.
Result<TrayHandles, std::string> build_status_notifier_item(
    TraySpec spec, std::function<void(bool registered)> on_registered);

}  // namespace marvolin::desktop::platform::linux_os
