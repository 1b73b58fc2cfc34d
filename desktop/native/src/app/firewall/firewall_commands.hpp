// The firewall as the running program keeps it: the last reading in App, refreshed every
// minute and on request, and the two page commands. The command bodies are plain functions;
// the command table calls them with the App handle.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/firewall/firewall_rules.hpp"
#include "app/firewall/firewall_state.hpp"
#include "app/lifecycle/app_state.hpp"

namespace marvolin::desktop {

inline constexpr std::chrono::seconds kFirewallRefreshPeriod{60};

// The port the firewall is judged for: the running service's bound port (after a fallback, not
// the configured one), or the configured port while no service runs. Reads the settings then.
std::uint16_t service_port(App& app);
// What the firewall work uses, for the service port. Reads the settings while no service runs.
FirewallAccess firewall_access(App& app);

// Reads the state on the blocking pool and stores it. Only a change is logged, re-evaluates
// the shown status and is sent to the pages as "firewall".
boost::asio::awaitable<FirewallState> refresh_firewall_state(AppHandle app);

// Refreshes at once, then 60 s after each refresh, for the life of the process.
boost::asio::awaitable<void> firewall_state_loop(AppHandle app);

// Command "firewall_status": the state's JSON form after a refresh; never rejects.
boost::asio::awaitable<nlohmann::ordered_json> firewall_status(AppHandle app);

// Command "firewall_allow": runs the helper for the service port, then replies with the state
// read after it, or rejects with the "firewall.cancelled" or "firewall.failed" text.
boost::asio::awaitable<Result<nlohmann::ordered_json, std::string>> firewall_allow(AppHandle app);

}  // namespace marvolin::desktop
