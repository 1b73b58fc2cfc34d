// The firewall helper run: a second copy of the program with "--firewall-allow" and the port of
// the service to let through, which adds the rule and exits with 0, with 2 when the user
// declined the authorization the change needs, or with 1 on any other failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/elevated_runner.hpp"
#include "platform/executable_path.hpp"
#include "support/error.hpp"

namespace marvolin::desktop {

inline constexpr std::chrono::milliseconds kFirewallHelperLimit{120'000};
// The helper's own firewall calls end this long after it started, a margin before its parent
// stops waiting, so that no change lands after the parent reported the run as failed.
inline constexpr std::chrono::milliseconds kFirewallHelperDeadline =
    kFirewallHelperLimit - std::chrono::seconds{10};
inline constexpr std::string_view kFirewallPortArg = "--firewall-port=";
inline constexpr int kFirewallHelperFailed = 1;
inline constexpr int kFirewallHelperDeclined = 2;

// Why a helper run did not succeed: the user declined the authorization, or `text`.
struct FirewallHelperError {
    enum class Kind { cancelled, failed };
    Kind kind = Kind::failed;
    std::string text;

    friend bool operator==(const FirewallHelperError&, const FirewallHelperError&) = default;
};

// The settings' port in DATA_DIR; the default port while there are no readable settings.
std::uint16_t configured_port(const std::filesystem::path& data_dir);

// The port the helper lets through: the one its parent passed as "--firewall-port=PORT",
// else the configured one (a helper started by hand). A malformed port argument is an error.
Result<std::uint16_t, std::string> helper_port(std::span<const std::string> args,
                                               const std::filesystem::path& data_dir);

// Starts the helper for PORT and waits for it, up to 120 s; a helper still running then is left
// running.
Result<void, FirewallHelperError> run_firewall_helper(const platform::ExecutablePath& executable,
                                                      const platform::ElevatedRunner& runner,
                                                      std::uint16_t port);

}  // namespace marvolin::desktop
