// What the program last learned of the firewall: whether phones can reach the service.
#pragma once

#include <string>
#include <string_view>

namespace marvolin::desktop {

enum class FirewallState { not_needed, allowed, blocked, unknown };

// "not_needed", "allowed", "blocked", "unknown": the text pages and events carry.
std::string_view firewall_state_text(FirewallState state);
// NotNeeded, Allowed, Blocked, Unknown: the form in log fields.
std::string_view firewall_state_log_form(FirewallState state);

}  // namespace marvolin::desktop
