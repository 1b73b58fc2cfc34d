/*
 * Maps each FirewallState to one of two fixed spellings, snake_case for pages and events and
 * CamelCase for log fields.
 */
#include "app/firewall/firewall_state.hpp"

namespace marvolin::desktop {

std::string_view firewall_state_text(FirewallState state) {
    switch (state) {
        case FirewallState::not_needed:
            return "not_needed";
        case FirewallState::allowed:
            return "allowed";
        case FirewallState::blocked:
            return "blocked";
        // Leaving the switch here, with no default label, gives a value outside the enumerators
        // the same "unknown" text as this case.
        case FirewallState::unknown:
            break;
    }
    return "unknown";
}

std::string_view firewall_state_log_form(FirewallState state) {
    switch (state) {
        case FirewallState::not_needed:
            return "NotNeeded";
        case FirewallState::allowed:
            return "Allowed";
        case FirewallState::blocked:
            return "Blocked";
        case FirewallState::unknown:
            break;
    }
    return "Unknown";
}

}  // namespace marvolin::desktop
