/*
 * Keeps the receiving service in App::backend and swaps it there. A start takes the old Backend
 * out, stops it, waits until its port and state are let go of, then opens the state, binds,
 * announces and stores the new Backend. Restart and the wizard share that path but treat
 * start_error and the shown status differently. The short helpers look into the backend under its
 * lock and have an answer for an empty one, while the jobs at the end move blocking work off the
 * runtime's workers.
 */
#include "app/lifecycle/app_state.hpp"

#include <algorithm>
#include <utility>

#include "app/startup/startup.hpp"
#include "app/status/run_tracking.hpp"
#include "app/status/status_presentation.hpp"
#include "app/texts/ui_text.hpp"
#include "log_targets.hpp"
#include "service/pairing_offer.hpp"
#include "support/log.hpp"
#include "support/path.hpp"

namespace marvolin::desktop {

namespace {

std::string not_running() {
    return ui_text("error.not_running");
}

// Tries the port at once, then every 100 ms, until it can be listened on or 3 s have passed.
// Giving up is not logged: the bind then falls back to an ephemeral port.
void wait_port_release(App& app, std::uint16_t port) {
    const auto deadline = app.clock().monotonic_now() + kPortReleaseLimit;
    // The probe comes before the deadline check, so a free port costs no sleep and one freed
    // during the last sleep is still noticed.
    while (!app.services.ports->can_listen(port)) {
        if (app.clock().monotonic_now() >= deadline) {
            return;
        }
        app.services.blocking_sleeper->sleep_for(kPortReleaseStep);
    }
}

// Requests that were running when the old server stopped end on its state (an upload stops
// reading its body and keeps what it has), writing its indexes; a new state opened before they
// end would load the indexes without their entries.
void wait_core_release(App& app, const std::weak_ptr<service::CoreState>& old_core,
                       MonotonicInstant began) {
    // With the restart begun at 0 s, a port free at 0.2 s gives max(4, 1.2), so waiting may go on
    // until 4 s; if stopping and the port took 3.5 s, max(4, 4.5) still leaves a full second.
    const auto deadline =
        std::max(began + kRestartWaitLimit, app.clock().monotonic_now() + kCoreReleaseLimit);
    // Watched through a weak reference, since a strong one held here would itself keep the state
    // alive until the deadline.
    while (!old_core.expired()) {
        if (app.clock().monotonic_now() >= deadline) {
            log::warn(log_target::shell,
                      "old service state still in use; starting the new one anyway");
            return;
        }
        app.services.blocking_sleeper->sleep_for(kCoreReleaseStep);
    }
}

void enable_autostart(App& app) {
    const auto& platform = app.services.platform;
    if (platform.package->is_packaged() || is_test_mode(*platform.environment)) {
        return;
    }
    // A failure is only logged: the service already runs by now, and its start still counts as a
    // success.
    if (auto enabled = app.services.autostart->enable(); !enabled) {
        log::warn(log_target::shell, "could not enable autostart",
                  {log::display("error", enabled.error())});
    }
}

// Fits jobs that return a plain report. A job that returns a Result of its own would come out
// nested, which is why restart_job unpacks its two layers itself.
template <class T>
Result<T, std::string> job_result(Result<T, JobError> r) {
    if (!r) {
        return fail(r.error().text());
    }
    return std::move(*r);
}

}  // namespace

// The initializers move from the parameters, which hide the members of the same name. The backend,
// tray and start error begin empty, matching the Starting status.
App::App(std::filesystem::path data_dir, AppServices services)
    : data_dir(std::move(data_dir)),
      shown_status(DisplayStatus{DisplayStatus::Starting{}}),
      firewall(FirewallState::unknown),
      services(std::move(services)) {}

void App::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    // Without a window host the event is dropped silently.
    if (services.windows) {
        services.windows->emit(event, payload);
    }
}

Result<std::shared_ptr<service::CoreState>, std::string> with_running_backend(App& app) {
    // The reference is copied under the lock, so the state stays usable after the lock is
    // released, even if the service is replaced. Whoever keeps it long holds up a restart, which
    // waits in wait_core_release for such references to go.
    auto core = app.backend.with([](std::optional<Backend>& b) {
        return b ? b->core : std::shared_ptr<service::CoreState>{};
    });
    if (!core) {
        return fail(not_running());
    }
    return core;
}

Result<void, std::string> stop_pairing(App& app) {
    const bool running = app.backend.with([](std::optional<Backend>& b) {
        if (!b) {
            return false;
        }
        // Cleared while the backend lock is held, so no start can swap the service between the
        // check and the clearing.
        service::clear_pairing_tokens(*b->core);
        return true;
    });
    if (!running) {
        return fail(not_running());
    }
    return {};
}

std::string device_target_path(App& app, std::string_view device) {
    // The return type is spelled out because empty braces give the lambda nothing to deduce from.
    // With the target "/in", the paired folder "phone-a" gives "/in/phone-a" and an unknown name
    // gives "/in".
    return app.backend.with([&](std::optional<Backend>& b) -> std::string {
        if (!b) {
            return {};
        }
        const auto& target = b->core->storage.target_dir;
        return b->core->devices.with([&](DeviceStore& store) {
            for (const auto& d : store.devices) {
                if (d.folder_name == device) {
                    return path_text_lossy(target / path_from_utf8(d.folder_name));
                }
            }
            return path_text_lossy(target);
        });
    });
}

std::optional<bool> has_paired_devices(App& app) {
    return app.backend.with([](std::optional<Backend>& b) -> std::optional<bool> {
        if (!b) {
            return std::nullopt;
        }
        return b->core->devices.with([](DeviceStore& store) { return !store.devices.empty(); });
    });
}

bool is_transfer_active(App& app) {
    return app.backend.with([](std::optional<Backend>& b) {
        if (!b) {
            return false;
        }
        // Asks the service itself, not shown_status, which is updated by separate looks. The
        // receiver serves this one reading and goes when the lambda returns.
        auto receiver = b->core->status.subscribe_status();
        return std::holds_alternative<ServerStatus::Receiving>(receiver.borrow()->state);
    });
}

Result<void, std::string> start_backend(const AppHandle& app, Config config) {
    // Declared outside the block so that what it takes over outlives the start lock.
    std::optional<Backend> found;
    {
        std::lock_guard start(app->start_mutex_);
        // Read after the start lock is held, so time spent waiting for another start does not use
        // up this one's budget.
        const auto began = app->clock().monotonic_now();

        // Taken out in one step, so the slow stop runs without the backend lock. Until the new
        // service is stored, the helpers above answer as if none runs, and they keep doing so if
        // this start fails.
        auto old =
            app->backend.with([](std::optional<Backend>& b) { return std::exchange(b, {}); });
        if (old) {
            const std::uint16_t old_port = old->server.port();
            server::stop_server(old->server);
            // Only a port about to be asked for again is worth waiting for: a service that had
            // fallen back to 50123 while 5000 is preferred is replaced without this wait.
            if (old_port == config.preferred_port) {
                wait_port_release(*app, old_port);
            }
            // The weak reference must be taken before the reset, and the reset must come before
            // the wait, because the old Backend holds a strong reference of its own.
            std::weak_ptr<service::CoreState> old_core = old->core;
            old.reset();
            wait_core_release(*app, old_core, began);
        }

        // The configuration is not moved from here, since its port and server name are read again
        // below.
        auto core = app->services.core->open_core_state(app->data_dir, config);
        if (!core) {
            return fail(std::move(core.error().text));
        }
        auto server = app->services.core->bind_server(*core, config.preferred_port);
        if (!server) {
            return fail(server.error().text());
        }
        // Announced after the bind because devices need the port really in use, which may differ
        // from the preferred one. A failure leaves the service running with a null advertisement.
        auto mdns = app->services.core->mdns_announce(
            config.server_name, (*core)->identity.fingerprint, server->port());
        if (!mdns) {
            log::error(log_target::shell, "mDNS announce failed; devices need the address hints",
                       {log::display("error", mdns.error().message)});
        }

        auto& runtime = *app->services.runtime;
        // Both subscriptions are made here on the calling thread, not when the tasks first run,
        // and before the core reference is moved away below.
        runtime.spawn(watch_core_status(app, (*core)->status.subscribe_status()));
        runtime.spawn(forward_server_events(app, (*core)->status.subscribe_events()));

        Backend started{mdns ? std::move(*mdns) : nullptr, std::move(*server), std::move(*core)};
        found = app->backend.with(
            [&](std::optional<Backend>& b) { return std::exchange(b, std::move(started)); });
    }
    // Only a start that bypassed the start lock could have left one. It is stopped, not just
    // dropped, so that no server of it keeps serving; and never dropped under a lock.
    if (found) {
        server::stop_server(found->server);
        found.reset();
    }

    // Comes after the store, so this look finds the new service and outranks an earlier one that
    // saw none.
    handle_core_status_in_background(*app);
    enable_autostart(*app);
    return {};
}

Result<void, std::string> restart_backend(const AppHandle& app, Config config) {
    auto started = start_backend(app, std::move(config));
    if (started) {
        app->start_error.with([](std::optional<std::string>& e) { e.reset(); });
        return {};
    }
    log::error(log_target::shell, "backend restart failed",
               {log::display("error", started.error())});
    std::string message = ui_text_args("error.server_start", {{"error", started.error()}});
    // The lock is released again before apply_status runs. The message is copied here and into the
    // status, and moved only in the return.
    app->start_error.with([&](std::optional<std::string>& e) { e = message; });
    apply_status(*app,
                 DisplayStatus{DisplayStatus::Error{std::string(kErrorServerStart), message}});
    return fail(std::move(message));
}

Result<bool, std::string> wizard_start(const AppHandle& app) {
    // A running service is left untouched, and the configuration is not even read.
    if (app->backend.with([](std::optional<Backend>& b) { return b.has_value(); })) {
        return true;
    }
    auto config = load_config(config_path(app->data_dir));
    if (!config) {
        return fail(config.error().text());
    }
    // Two layers: the Result fails when loading failed, while an empty optional inside it means
    // nothing is configured yet.
    if (!*config) {
        return false;
    }
    if (auto started = start_backend(app, std::move(**config)); !started) {
        log::error(log_target::shell, "backend start from wizard failed",
                   {log::display("error", started.error())});
        // Unlike restart_backend, this hands back the bare error and leaves start_error and the
        // shown status alone.
        return fail(std::move(started.error()));
    }
    app->start_error.with([](std::optional<std::string>& e) { e.reset(); });
    log::info(log_target::shell, "backend started from wizard");
    return true;
}

void start_backend_after_wizard(const AppHandle& app, const platform::WindowEvent& event) {
    if (event.kind() != platform::WindowEventKind::destroyed) {
        return;
    }
    // A false answer, nothing configured, is no failure and is not logged. The stop_pairing call
    // below then finds no service, and its error is ignored.
    if (auto started = wizard_start(app); !started) {
        log::error(log_target::shell, "backend start after wizard close failed",
                   {log::display("error", started.error())});
    }
    (void)stop_pairing(*app);
}

void stop_pairing_on_close(App& app, const platform::WindowEvent& event) {
    if (event.kind() != platform::WindowEventKind::destroyed) {
        return;
    }
    (void)stop_pairing(app);
}

ResortProgress::ResortProgress(AppHandle app)
    : app_(std::move(app)), last_emit_(app_->clock().monotonic_now() - std::chrono::seconds(1)) {}

void ResortProgress::operator()(std::uint64_t done, std::uint64_t total) {
    // Held through the emit, so checking and updating the time are one step and events leave in
    // the order they passed the check.
    std::lock_guard lock(mutex_);
    const auto now = app_->clock().monotonic_now();
    // After an event at 0 ms, calls at 40 and 90 ms are dropped and one at 100 ms passes; a call
    // with 500 of 500 passes at any time.
    if (done != total && now - last_emit_ < kResortProgressStep) {
        return;
    }
    last_emit_ = now;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["done"] = done;
    payload["total"] = total;
    app_->emit("resort-progress", payload);
}

boost::asio::awaitable<Result<void, std::string>> restart_job(AppHandle app, Config config) {
    // Bound before the handle is moved into the job, after which app is null here.
    auto& runtime = *app->services.runtime;
    auto r =
        co_await runtime.run_blocking([app = std::move(app), config = std::move(config)]() mutable {
            return restart_backend(app, std::move(config));
        });
    // The outer error means the job itself did not complete; otherwise the restart's own result,
    // good or bad, is passed on.
    if (!r) {
        co_return fail(r.error().text());
    }
    co_return std::move(*r);
}

boost::asio::awaitable<Result<storage::ResortReport, std::string>> resort_job(
    AppHandle app, std::shared_ptr<service::CoreState> core) {
    auto& runtime = *app->services.runtime;
    // The progress object holds a mutex and cannot be moved, so the job carries it by shared
    // pointer. The job also owns a reference to the state, and finishes on that state even if the
    // service is replaced meanwhile.
    co_return job_result(co_await runtime.run_blocking(
        [progress = std::make_shared<ResortProgress>(std::move(app)), core = std::move(core)] {
            return service::resort_task(
                *core, [&](std::uint64_t done, std::uint64_t total) { (*progress)(done, total); });
        }));
}

boost::asio::awaitable<Result<service::MissingReport, std::string>> missing_files_job(
    AppHandle app, std::shared_ptr<service::CoreState> core, bool forget) {
    auto& runtime = *app->services.runtime;
    co_return job_result(co_await runtime.run_blocking(
        [core = std::move(core), forget] { return service::missing_files_task(*core, forget); }));
}

}  // namespace marvolin::desktop
