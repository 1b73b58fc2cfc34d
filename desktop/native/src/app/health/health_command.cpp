/*
 * Runs the health checks on the blocking pool for the settings page and gives their findings as
 * JSON once the job is done.
 */
#include "app/health/health_command.hpp"

namespace marvolin::desktop {

namespace {

// The probes share ownership of their services and the job captures them by value, so it needs no
// reference to the App.
HealthProbes health_probes(const App& app) {
    const auto& s = app.services;
    return HealthProbes{s.platform.environment, s.platform.executable, s.registry, s.startup_tasks,
                        s.processes};
}

}  // namespace

boost::asio::awaitable<nlohmann::ordered_json> get_health(AppHandle app) {
    const bool packaged = app->services.platform.package->is_packaged();
    auto findings =
        co_await app->services.runtime->run_blocking([probes = health_probes(*app), packaged] {
            return health_findings(run_health_checks(probes, packaged));
        });
    if (!findings) {
        co_return nlohmann::ordered_json::array();
    }
    co_return health_findings_json(*findings);
}

}  // namespace marvolin::desktop
