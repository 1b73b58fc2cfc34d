// The tray where no StatusNotifierWatcher runs: GtkStatusIcon in an X11 tray (XEmbed). Call on
// the main thread after gtk_init.
#pragma once

#include <memory>

#include "platform/tray.hpp"

namespace marvolin::desktop::platform::linux_os {

// The StatusNotifierItem when a watcher owns its name on the session bus, else GtkStatusIcon
// on X11, else the item without a host (no tray shows it).
std::shared_ptr<TrayFactory> make_linux_tray_factory();

}  // namespace marvolin::desktop::platform::linux_os
