// The tray on Linux: the StatusNotifierItem, and on X11 beside it a GtkStatusIcon for an XEmbed
// tray (panels without a StatusNotifierWatcher). Call on the main thread after gtk_init.
#pragma once

#include <memory>

#include "platform/tray.hpp"

namespace marvolin::desktop::platform::linux_os {

// The StatusNotifierItem, registered with every watcher that appears on the session bus. On X11
// the GtkStatusIcon shows while no watcher has the item and hides once one has it, so one icon
// shows wherever the tray host comes and goes.
std::shared_ptr<TrayFactory> make_linux_tray_factory();

}  // namespace marvolin::desktop::platform::linux_os
