// The tray as a StatusNotifierItem of our own on the session bus, its menu exported with
// dbusmenu. Needs the GLib main loop running on the calling (main) thread.
#pragma once

#include <memory>

#include "platform/tray.hpp"

namespace marvolin::desktop::platform::linux_os {

// Builds the item; where no StatusNotifierWatcher answers, the icon is kept without a host
// (no tray shows it) and a line says so.
std::shared_ptr<TrayFactory> make_status_notifier_tray_factory();

}  // namespace marvolin::desktop::platform::linux_os
