// The firewall of Linux desktops that run firewalld, reached over D-Bus on the system bus and
// shown through the firewall model of platform/firewall.hpp. Each zone that serves a network
// interface with an IPv4 address (the default zone for an interface bound to none, and alone
// when there is no such interface) is one profile; a zone whose target is ACCEPT has its
// firewall off. The service's TCP port open in a zone is this program's allow rule there;
// adding the rule opens the port at run time and permanently in every zone that filters.
// Removing a rule closes its zone only once the rule that replaces it is in place, and only
// where that rule does not open it again; a removal with no add after it closes nothing.
// Changes are made by the user's own process and carry interactive authorization, so firewalld
// has polkit ask the user for an administrator's password. Where no firewalld answers there is
// no firewall: every profile is off and no rule can be added.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/executable_path.hpp"
#include "platform/firewall.hpp"
#include "support/clock.hpp"

namespace marvolin::desktop::platform::linux_os {

inline constexpr std::string_view kFirewalldName = "org.fedoraproject.FirewallD1";

// The names of the interfaces phones may reach: those with an IPv4 address that is neither
// loopback nor link-local.
std::vector<std::string> active_interfaces();

// When the calls of one use must have ended: each call waits at most until AT of CLOCK, and
// none is made once it has passed.
struct CallDeadline {
    std::shared_ptr<const Clock> clock;
    MonotonicInstant at;
};

// The interfaces are listed afresh for every policy. Without a deadline a change waits up to
// 120 s for the user's answer and any other call the bus's default.
class FirewalldFirewall final : public Firewall {
public:
    explicit FirewalldFirewall(std::shared_ptr<const ExecutablePath> executable,
                               std::optional<CallDeadline> deadline = std::nullopt);
    ComResult<std::unique_ptr<FirewallPolicy>> create_policy(
        std::uint16_t service_port) const override;

private:
    std::shared_ptr<const ExecutablePath> executable_;
    std::optional<CallDeadline> deadline_;
};

// Whether a D-Bus error of that name is firewalld refusing a caller whom polkit did not
// authorize: the user declined or dismissed the prompt, or may not make the change at all.
bool is_refused_authorization(std::string_view dbus_error_name);

// The process environment; a name matches ignoring its letter case when no exact match exists.
class EnvironVariableLookup final : public VariableLookup {
public:
    std::optional<std::string> get_ignoring_case(std::string_view name) const override;
};

}  // namespace marvolin::desktop::platform::linux_os
