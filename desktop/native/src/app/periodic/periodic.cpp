#include "app/periodic/periodic.hpp"

#include "app/status/run_tracking.hpp"
#include "app/status/status_presentation.hpp"
#include "log_targets.hpp"
#include "service/maintenance.hpp"
#include "support/log.hpp"

namespace marvolin::desktop {

namespace {

// The keep-awake loop's job on the blocking pool.
void run_writability_watchdog(const AppHandle& app) {
    auto core = with_running_backend(*app);
    if (!core) {
        return;
    }
    // The result needs no answer: clearing the error publishes a new service status.
    (void)service::writability_watchdog(**core);
}

}  // namespace

bool wants_keep_awake(std::optional<MonotonicInstant> last_activity, MonotonicInstant now) {
    if (!last_activity) {
        return false;
    }
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - *last_activity);
    return whole < kKeepAwakeActivity;
}

void run_mdns_reannounce(const AppHandle& app) {
    // The lock is held for the whole re-announce, so a restart never replaces the
    // advertisement while it is being re-registered.
    app->backend.with([](std::optional<Backend>& backend) {
        if (!backend || !backend->mdns) {
            return;
        }
        if (auto renewed = backend->mdns->reannounce(); !renewed) {
            log::warn(log_target::shell, "mDNS re-announce failed",
                      {log::display("error", renewed.error().message)});
        }
    });
}

boost::asio::awaitable<void> keep_awake_loop(AppHandle app,
                                             std::shared_ptr<platform::KeepAwake> keep_awake) {
    auto& runtime = *app->services.runtime;
    for (;;) {
        co_await app->services.platform.sleeper->sleep_for(kKeepAwakePeriod);
        notify_run_finished(*app);
        // A failed job is dropped: the next pass tries again.
        (void)co_await runtime.run_blocking([job_app = app] { run_writability_watchdog(job_app); });
        handle_core_status(*app);
        const auto last = app->run_tracker.with([](RunTracker& t) { return t.last_activity; });
        const bool awake = wants_keep_awake(last, app->clock().monotonic_now());
        (void)co_await runtime.run_blocking([keep_awake, awake] { keep_awake->set_awake(awake); });
    }
}

boost::asio::awaitable<void> mdns_reannounce_loop(AppHandle app) {
    auto& runtime = *app->services.runtime;
    for (;;) {
        co_await app->services.platform.sleeper->sleep_for(kReannouncePeriod);
        (void)co_await runtime.run_blocking([job_app = app] { run_mdns_reannounce(job_app); });
    }
}

}  // namespace marvolin::desktop
