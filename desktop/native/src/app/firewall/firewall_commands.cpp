/*
 * Keeps the shared firewall state current and serves the two page commands on it. The loop, the
 * status command and a successful allow all go through the same refresh, which reads the rules on
 * the blocking pool, swaps the result into App and tells the rest of the program only when it
 * differs. The allow command runs the elevated helper first and then refreshes, so its reply is
 * what was read from the firewall, not what the helper was asked to do.
 */
#include "app/firewall/firewall_commands.hpp"

#include <utility>

#include "app/firewall/firewall_helper.hpp"
#include "app/status/status_presentation.hpp"
#include "app/texts/ui_text.hpp"
#include "log_targets.hpp"
#include "support/log.hpp"

namespace marvolin::desktop {

std::uint16_t service_port(App& app) {
    const auto bound =
        app.backend.with([](std::optional<Backend>& b) -> std::optional<std::uint16_t> {
            if (!b) {
                return std::nullopt;
            }
            return b->server.port();
        });
    return bound ? *bound : configured_port(app.data_dir);
}

FirewallAccess firewall_access(App& app) {
    return FirewallAccess{app.services.firewall, app.services.platform.executable,
                          app.services.variables, service_port(app)};
}

boost::asio::awaitable<FirewallState> refresh_firewall_state(AppHandle app) {
    // The access is built inside the job because finding the port may read the settings file,
    // which should not hold up the coroutine's thread. The job captures its own copy of the
    // handle.
    auto reading = co_await app->services.runtime->run_blocking(
        [app] { return read_firewall_state(firewall_access(*app)); });
    // A job that failed counts as unknown and is stored like any other reading, so an earlier
    // allowed or blocked does not stay on show.
    const FirewallState now = reading ? *reading : FirewallState::unknown;
    // The exchange stores the new state and hands back the one it replaced in one step, so the
    // comparison uses exactly the value this call overwrote.
    const FirewallState before =
        app->firewall.with([now](FirewallState& stored) { return std::exchange(stored, now); });
    if (before == now) {
        co_return now;
    }
    log::info(log_target::shell, "firewall state",
              {log::display("state", firewall_state_log_form(now))});
    handle_core_status(*app);
    app->emit("firewall", nlohmann::ordered_json(firewall_state_text(now)));
    co_return now;
}

boost::asio::awaitable<void> firewall_state_loop(AppHandle app) {
    while (true) {
        co_await refresh_firewall_state(app);
        co_await app->services.platform.sleeper->sleep_for(kFirewallRefreshPeriod);
    }
}

boost::asio::awaitable<nlohmann::ordered_json> firewall_status(AppHandle app) {
    const FirewallState state = co_await refresh_firewall_state(app);
    co_return nlohmann::ordered_json(firewall_state_text(state));
}

boost::asio::awaitable<Result<nlohmann::ordered_json, std::string>> firewall_allow(AppHandle app) {
    log::info(log_target::shell, "firewall_allow invoked");
    auto job = co_await app->services.runtime->run_blocking([app] {
        return run_firewall_helper(*app->services.platform.executable, *app->services.elevated,
                                   service_port(*app));
    });
    // Two results are nested here: the outer one fails when the job itself could not run, the
    // inner one carries the helper's outcome.
    if (!job) {
        co_return fail(job.error().text());
    }
    if (*job) {
        const FirewallState state = co_await refresh_firewall_state(app);
        co_return nlohmann::ordered_json(firewall_state_text(state));
    }
    const FirewallHelperError& error = job->error();
    if (error.kind == FirewallHelperError::Kind::cancelled) {
        log::info(log_target::shell, "firewall allow cancelled at the UAC prompt");
        co_return fail(ui_text("firewall.cancelled"));
    }
    log::error(log_target::shell, "firewall allow failed", {log::display("error", error.text)});
    co_return fail(ui_text_args("firewall.failed", {{"error", error.text}}));
}

}  // namespace marvolin::desktop
