// Starting the elevated firewall helper run: a second copy of the program with
// "--firewall-allow", which adds the rule and exits with 0 or 1.
#pragma once

#include <chrono>
#include <string>

#include "platform/elevated_runner.hpp"
#include "platform/executable_path.hpp"
#include "support/error.hpp"

namespace marvolin::desktop {

inline constexpr std::chrono::milliseconds kFirewallHelperLimit{120'000};

// Why a helper run did not succeed: the user declined the elevation, or `text`.
struct FirewallHelperError {
    enum class Kind { cancelled, failed };
    Kind kind = Kind::failed;
    std::string text;

    friend bool operator==(const FirewallHelperError&, const FirewallHelperError&) = default;
};

// Blocking for up to 120 s; a helper still running then is left running.
Result<void, FirewallHelperError> run_firewall_helper(const platform::ExecutablePath& executable,
                                                      const platform::ElevatedRunner& runner);

}  // namespace marvolin::desktop
