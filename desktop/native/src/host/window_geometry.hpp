// Placing and measuring a window for its page: content size in logical pixels, positions,
// outer size and monitor work area in physical ones. Main thread only.
#pragma once

#include <optional>
#include <string_view>

#include "host/bridge_dispatch.hpp"
#include "host/gtk_window.hpp"

namespace marvolin::desktop::host {

// A hidden window still gets its size, so its page measures the real viewport when it first
// fits itself, before it shows the window. Nothing for a shown window.
void lay_out_hidden(Window& window);

// "set_size", "center", "current_monitor", "outer_position", "outer_size", "set_position";
// none for any other command.
std::optional<BridgeReply> placement_command(Window& window, std::string_view command,
                                             const json::Json& args);

}  // namespace marvolin::desktop::host
