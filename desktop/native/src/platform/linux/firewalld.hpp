// The firewall of Linux desktops that run firewalld, reached over D-Bus on the system bus and
// shown through the firewall model of platform/firewall.hpp. While firewalld runs, every
// profile counts as active and switched on, and the service's TCP port open in the default
// zone counts as this program's allow rule; adding the rule opens that port at run time and
// permanently (polkit asks the user where needed). Where no firewalld answers, there is no
// firewall: every profile is off and no rule can be added.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/executable_path.hpp"
#include "platform/firewall.hpp"

namespace marvolin::desktop::platform::linux_os {

inline constexpr std::string_view kFirewalldName = "org.fedoraproject.FirewallD1";

class FirewalldFirewall final : public Firewall {
public:
    // PORT gives the service's configured port, asked afresh for every policy.
    FirewalldFirewall(std::function<std::uint16_t()> port,
                      std::shared_ptr<const ExecutablePath> executable);
    ComResult<std::unique_ptr<FirewallPolicy>> create_policy() const override;

private:
    std::function<std::uint16_t()> port_;
    std::shared_ptr<const ExecutablePath> executable_;
};

// The port in DATA_DIR's settings, read afresh on every call; the default port while there
// are no readable settings.
std::function<std::uint16_t()> configured_port(std::filesystem::path data_dir);

// The data folder of the user who started the firewall helper through pkexec, named by
// PKEXEC_UID: pkexec runs the helper as root with a cleared environment, where the folder found
// would be root's and its port not the user's. Their own overrides (XDG_CONFIG_HOME,
// MARVOLIN_DATA_DIR) do not pass pkexec, so it is the default place in their home. None when
// PKEXEC_UID is absent, not a user id or names no known user.
std::optional<std::filesystem::path> pkexec_caller_data_dir(
    std::optional<std::string_view> pkexec_uid);

// The process environment; a name matches ignoring its letter case when no exact match exists.
class EnvironVariableLookup final : public VariableLookup {
public:
    std::optional<std::string> get_ignoring_case(std::string_view name) const override;
};

}  // namespace marvolin::desktop::platform::linux_os
