// The scripts the host puts into pages: the bridge, injected at document start, and the
// event deliveries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_writer.hpp"

namespace marvolin::desktop::host {

// The label and transport first, then SCRIPTS (the bridge), so `HostBridge` and the label are
// there before any script of the page runs. Console output and policy violations are
// forwarded to the host's log.
std::string bridge_user_script(std::string_view label,
                               const std::vector<std::string_view>& scripts);

// Calls the page's event entry with EVENT and PAYLOAD; none when the payload cannot be
// written as JSON.
std::optional<std::string> event_script(std::string_view event, const json::Json& payload);

}  // namespace marvolin::desktop::host
