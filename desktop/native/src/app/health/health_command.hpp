// Command "get_health": the health checks run afresh on the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/health/health_checks.hpp"
#include "app/lifecycle/app_state.hpp"

namespace marvolin::desktop {

// The findings' JSON array; [] when the checks' job failed. Never rejects.
boost::asio::awaitable<nlohmann::ordered_json> get_health(AppHandle app);

}  // namespace marvolin::desktop
