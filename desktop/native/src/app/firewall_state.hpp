// What the program last learned of the firewall: whether phones can reach the service.
#pragma once

namespace marvolin::desktop {

enum class FirewallState { not_needed, allowed, blocked, unknown };

}  // namespace marvolin::desktop
