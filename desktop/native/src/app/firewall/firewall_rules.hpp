// The firewall's view of this program: which inbound rules name its executable, whether the
// firewall lets phones reach it, and replacing those rules by one allow rule (the firewall
// helper run's one job).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/firewall/firewall_helper.hpp"
#include "app/firewall/firewall_state.hpp"
#include "platform/executable_path.hpp"
#include "platform/firewall.hpp"
#include "support/error.hpp"

namespace marvolin::desktop {

inline constexpr std::string_view kFirewallRuleName = "Marvolin";

// One inbound rule whose application is the executable.
struct ExeFirewallRule {
    std::shared_ptr<platform::FirewallRule> rule;
    std::string name;  // empty when it could not be read
    std::int32_t profiles = 0;
    std::int32_t protocol = 0;
    bool enabled = false;
    bool allow = false;
};

// What the firewall work uses of the system.
struct FirewallAccess {
    std::shared_ptr<const platform::Firewall> firewall;
    std::shared_ptr<const platform::ExecutablePath> executable;
    std::shared_ptr<const platform::VariableLookup> variables;
    // The receiving service's port: the bound one, or the configured one while none runs.
    std::uint16_t port = 0;
};

// "<message> (0x80070005)", or the HRESULT alone when the system has no message for it.
std::string windows_error_text(const platform::ComError& error);

// Every "%NAME%" replaced by the variable's value; a name that is not set, or whose value is
// not valid UTF-8, is kept as "%NAME%".
std::string expand_percent_variables(std::string_view text,
                                     const platform::VariableLookup& variables);

// The inbound rules of EXE_PATH in collection order. A failed Direction, Enabled, Action,
// Profiles or Protocol read, or a failed enumeration, fails the whole call.
platform::ComResult<std::vector<ExeFirewallRule>> firewall_rules_for_exe(
    platform::FirewallRules& rules, std::string_view exe_path,
    const platform::VariableLookup& variables);

// Blocking; every failure gives Unknown.
FirewallState read_firewall_state(const FirewallAccess& access);

// Replaces every inbound rule of the executable by one allow rule described by DESCRIPTION.
// The error carries the Windows error text; it is `cancelled` when the user declined the
// authorization a change needs. Blocking.
Result<void, FirewallHelperError> add_firewall_rule(const FirewallAccess& access,
                                                    std::string_view description);

}  // namespace marvolin::desktop
