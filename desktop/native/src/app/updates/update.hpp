// Updates of a conventional installation: the periodic check, the user's check from the tray,
// the update flow with its relaunch marker, and the reading of that marker at the next start.
// The feed, the download, the signature and the install are the updater component's
// (update/updater.hpp); what the shell hands to it and reports of it is here.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/lifecycle/app_state.hpp"
#include "app/texts/ui_text.hpp"
#include "platform/environment.hpp"
#include "platform/sleeper.hpp"
#include "platform/window_host.hpp"
#include "support/clock.hpp"
#include "update/updater.hpp"

namespace marvolin::desktop {

inline constexpr std::string_view kUpdateEndpointVariable = "MARVOLIN_UPDATE_ENDPOINT";
inline constexpr std::string_view kRelaunchMarkerName = "update-relaunch";
inline constexpr std::string_view kProductName = "Marvolin";
inline constexpr std::chrono::seconds kFirstUpdateCheck{90};
inline constexpr std::chrono::seconds kTransferPostponement{600};
inline constexpr std::chrono::seconds kUpdateInterval{21'600};
inline constexpr std::chrono::seconds kRelaunchWindow{600};

// The outcome of one update run: an error text, no update (none), or the new version.
using UpdateResult = Result<std::optional<std::string>, std::string>;

// What one run of the update flow needs, without App.
struct UpdateRunInputs {
    std::filesystem::path data_dir;
    std::shared_ptr<const platform::Environment> environment;
    update::UpdaterSettings settings;
    std::shared_ptr<update::UpdaterComponent> component;
};

// The flow itself, blocking: endpoint override, check, marker, download, install. When the
// install replaces the process it never returns.
UpdateResult run_update_blocking(const UpdateRunInputs& inputs);

// The program's one update flow. A run that starts while another runs gets that run's result
// instead of starting a second download and install.
class Updates {
public:
    Updates(update::UpdaterSettings settings, std::shared_ptr<update::UpdaterComponent> component)
        : settings_(std::move(settings)), component_(std::move(component)) {}

    // The blocking work runs on APP's blocking pool.
    boost::asio::awaitable<UpdateResult> run_update(AppHandle app);

    // The same sharing around any run, for the tests of the sharing itself.
    boost::asio::awaitable<UpdateResult> shared_run(
        std::function<boost::asio::awaitable<UpdateResult>()> run);

private:
    struct InFlight;

    update::UpdaterSettings settings_;
    std::shared_ptr<update::UpdaterComponent> component_;
    std::mutex mutex_;
    std::shared_ptr<InFlight> in_flight_;
};

// The periodic check: 90 s after start, then every 6 h; while files are received it looks
// again every 600 s. Never ends.
boost::asio::awaitable<void> update_check_loop(AppHandle app, std::shared_ptr<Updates> updates);
// The same over seams: the sleeps, the transfer test and the run.
boost::asio::awaitable<void> update_check_schedule(
    platform::Sleeper& sleeper, std::function<bool()> transfer_active,
    std::function<boost::asio::awaitable<UpdateResult>()> run);

// The user's check from the tray: busy, failed, up to date or installing, in a message dialog
// titled "Marvolin" that is not waited for.
boost::asio::awaitable<void> check_for_updates(AppHandle app, std::shared_ptr<Updates> updates);
boost::asio::awaitable<void> check_for_updates_with(
    platform::WindowHost& windows, UiLanguage& language, std::function<bool()> transfer_active,
    std::function<boost::asio::awaitable<UpdateResult>()> run);

// At start: whether the last update relaunched the program less than 600 s ago, so no first
// window opens. The marker is gone afterwards either way.
bool take_update_relaunch_marker(App& app);
bool take_update_relaunch_marker(const std::filesystem::path& data_dir, const Clock& clock);

}  // namespace marvolin::desktop
