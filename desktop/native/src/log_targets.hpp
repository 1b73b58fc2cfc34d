// The log targets of the desktop program, one per part that logs; the log's readers and the
// filter variable select by them. Every part of the program (shell, platform, host) takes its
// target from here.
#pragma once

#include <string_view>

namespace marvolin::desktop::log_target {

// The shell: start-up, service, status, commands, windows, updates.
inline constexpr std::string_view shell = "marvolin_desktop_lib";
inline constexpr std::string_view firewall = "marvolin_desktop_lib::firewall::win";
inline constexpr std::string_view instance = "marvolin_desktop_lib::instance";
inline constexpr std::string_view store_update = "marvolin_desktop_lib::store_update";
// The web-view host: windows, page bridge, events.
inline constexpr std::string_view host = "marvolin_desktop_lib::host";

// GLib's messages keep their own log domain as target; this one stands for those without.
inline constexpr std::string_view glib_library = "glib";

}  // namespace marvolin::desktop::log_target
