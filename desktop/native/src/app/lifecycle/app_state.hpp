// The shell's one state record, App, and the life of the receiving service inside the program:
// starting, replacing and reaching it. Everything the shell does with the service goes through
// the helpers here, and "no service runs" is an ordinary answer of each.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/firewall/firewall_state.hpp"
#include "app/lifecycle/core_services.hpp"
#include "app/status/display_status.hpp"
#include "config.hpp"
#include "platform/autostart.hpp"
#include "platform/blocking_sleeper.hpp"
#include "platform/elevated_runner.hpp"
#include "platform/firewall.hpp"
#include "platform/notifications.hpp"
#include "platform/platform.hpp"
#include "platform/port_probe.hpp"
#include "platform/process_runner.hpp"
#include "platform/registry_reader.hpp"
#include "platform/startup_tasks.hpp"
#include "platform/tray.hpp"
#include "platform/volumes.hpp"
#include "platform/window_host.hpp"
#include "server/server.hpp"
#include "service/maintenance.hpp"
#include "support/guarded.hpp"
#include "support/runtime.hpp"

namespace marvolin::desktop {

inline constexpr std::chrono::seconds kPortReleaseLimit{3};
inline constexpr std::chrono::milliseconds kPortReleaseStep{100};
// A stopped server's requests end at once, but one that is finishing (file placed, index entry
// written) can take a while on a slow target. The wait for its state to be let go of shares the
// restart's budget with the port wait: it runs until this long after the restart began, and
// for at least kCoreReleaseLimit.
inline constexpr std::chrono::seconds kRestartWaitLimit{4};
inline constexpr std::chrono::seconds kCoreReleaseLimit{1};
inline constexpr std::chrono::milliseconds kCoreReleaseStep{50};
inline constexpr std::chrono::milliseconds kResortProgressStep{100};

// A running receiving service as the shell keeps it. Members are destroyed in reverse order,
// so a dropped Backend lets go of the core reference first, then the shutdown sender, and
// withdraws the advertisement last. Dropping does not stop the server: stop_server does.
struct Backend {
    std::unique_ptr<Advertisement> mdns;  // none when the announce failed
    server::ServerHandle server;
    std::shared_ptr<service::CoreState> core;
};

// What App reaches of the world beyond itself.
struct AppServices {
    // Not owned: tasks on the runtime hold App, so the runtime outlives every App it serves.
    Runtime* runtime = nullptr;
    std::shared_ptr<CoreServices> core;
    platform::Platform platform;
    std::shared_ptr<platform::Notifications> notifications;
    std::shared_ptr<platform::Autostart> autostart;
    std::shared_ptr<const platform::Volumes> volumes;
    std::shared_ptr<const platform::PortProbe> ports;
    std::shared_ptr<platform::BlockingSleeper> blocking_sleeper;
    std::shared_ptr<platform::WindowHost> windows;
    // The firewall rule and state (app/firewall) and the health checks (app/health).
    std::shared_ptr<const platform::Firewall> firewall;
    std::shared_ptr<const platform::VariableLookup> variables;
    std::shared_ptr<const platform::ElevatedRunner> elevated;
    std::shared_ptr<const platform::RegistryReader> registry;
    std::shared_ptr<const platform::StartupTasks> startup_tasks;
    std::shared_ptr<const platform::ProcessRunner> processes;
};

struct StatusShowing;

// Made once with make_shared (tasks and main-thread jobs keep handles to it) and never
// replaced. Each member but data_dir has a lock of its own. Lock order: backend before any
// lock inside the service state; start_error before shown_status; no other two App locks at
// once.
class App : public std::enable_shared_from_this<App> {
public:
    App(std::filesystem::path data_dir, AppServices services);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const std::filesystem::path data_dir;
    Guarded<std::optional<Backend>> backend;
    Guarded<std::optional<platform::TrayHandles>> tray;
    Guarded<RunTracker> run_tracker;
    Guarded<DisplayStatus> shown_status;
    Guarded<std::optional<std::string>> start_error;
    Guarded<FirewallState> firewall;

    const AppServices services;

    const Clock& clock() const { return *services.platform.clock; }
    // How many looks at the service for the status are over: shown, or passed over for a
    // newer one. Evaluations run as tasks of their own; tests wait on this.
    std::uint64_t status_looks_done() const { return status_looks_done_.load(); }
    // Sends EVENT to every page; never waits for the main thread.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) const;

private:
    friend Result<void, std::string> start_backend(const std::shared_ptr<App>& app, Config config);
    friend struct StatusShowing;
    // Every look at the service for the status takes a number under the backend lock, and a
    // status is shown only when no later look's is on show already: a look that began before
    // a start stored its service must not show "starting" after the start has shown the new
    // service's status. No lock is held from the look to the showing, which may wait on I/O.
    std::atomic<std::uint64_t> status_looks_{0};
    std::atomic<std::uint64_t> status_looks_done_{0};
    std::uint64_t shown_look_ = 0;  // under the shown_status lock
    // The line of the shown status as it was made for its showing; none until the first.
    std::optional<std::string> shown_line_;  // under the shown_status lock
    // A new line's job on the main thread carries the look that showed it and keeps only a
    // line newer than the tray's, since two showings can post in either order.
    std::uint64_t tray_look_ = 0;  // under the tray lock
    // Held by a start from taking out the old service until the new one is stored, so two
    // starts never run services on one data directory side by side.
    std::mutex start_mutex_;
};

// What tasks, jobs and handlers keep of App.
using AppHandle = std::shared_ptr<App>;

// The App-lock helpers.

// A new reference to the running service's state, or the "error.not_running" text.
Result<std::shared_ptr<service::CoreState>, std::string> with_running_backend(App& app);
// Ends the pairing offer; the "error.not_running" text without a service.
Result<void, std::string> stop_pairing(App& app);
// The folder a phone's files go to: the target folder joined with the folder of the first
// paired phone whose folder name is DEVICE, byte for byte (statuses and events name phones by
// folder name); the target folder alone when none is; empty text without a service.
std::string device_target_path(App& app, std::string_view device);
// Whether a phone is paired; no answer without a service.
std::optional<bool> has_paired_devices(App& app);
// Whether the service is receiving a file right now; false without a service.
bool is_transfer_active(App& app);

// Service operations. Each blocks its caller for the whole start and must not run on a
// runtime worker.

// Starts the service, replacing a running one. The error is the text of the failed open or
// bind; nothing is stored then, and a replaced service stays stopped.
Result<void, std::string> start_backend(const AppHandle& app, Config config);
// A start after a settings change: on failure the "error.server_start" message is stored,
// shown and returned.
Result<void, std::string> restart_backend(const AppHandle& app, Config config);
// The wizard's start: yes when a service runs (now or already), no when nothing is configured
// yet, else the error's text.
Result<bool, std::string> wizard_start(const AppHandle& app);

// The wizard window's handler: once it is destroyed, start the service if it does not run and
// end any pairing offer the wizard left open. Other events are ignored.
void start_backend_after_wizard(const AppHandle& app, const platform::WindowEvent& event);
// The pairing window's handler: once it is destroyed, end its pairing offer.
void stop_pairing_on_close(App& app, const platform::WindowEvent& event);

// "resort-progress" events of one re-sort: the first and the last call always emit, in
// between at most one per 100 ms.
class ResortProgress {
public:
    explicit ResortProgress(AppHandle app);
    void operator()(std::uint64_t done, std::uint64_t total);

private:
    AppHandle app_;
    std::mutex mutex_;
    MonotonicInstant last_emit_;
};

// Jobs on the runtime's blocking pool, awaited by their starter; a job that threw or could not
// run comes back as its error's text.
boost::asio::awaitable<Result<void, std::string>> restart_job(AppHandle app, Config config);
boost::asio::awaitable<Result<storage::ResortReport, std::string>> resort_job(
    AppHandle app, std::shared_ptr<service::CoreState> core);
boost::asio::awaitable<Result<service::MissingReport, std::string>> missing_files_job(
    AppHandle app, std::shared_ptr<service::CoreState> core, bool forget);

}  // namespace marvolin::desktop
