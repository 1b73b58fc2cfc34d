// From the service's raw status and events to what the user sees: the shown status in tray,
// tooltip and pages, notifications at the start and end of a run, the last finished run, and
// the events forwarded to the pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/lifecycle/app_state.hpp"
#include "app/status/display_status.hpp"
#include "status.hpp"
#include "support/broadcast.hpp"
#include "support/watch.hpp"

namespace marvolin::desktop {

inline constexpr std::chrono::seconds kReceivingBridge{5};
inline constexpr std::chrono::seconds kRunIdleLimit{120};
inline constexpr std::uint64_t kLowDiskGib = 5;

// Evaluates the service's status and the shell's own conditions and shows the result.
void handle_core_status(App& app);
// Shows STATUS: nothing when it is the one on show; the tray when its text changed; "status"
// to the pages when the record changed.
void apply_status(App& app, DisplayStatus status);
// The one-line status in the user's language.
std::string status_text(const DisplayStatus& status);
// The remaining-time suffix of the queue text.
std::string eta_text(std::optional<std::uint64_t> eta_secs);

// Ends the open run once it has been idle for 120 s: notification, LastRun, "run-finished".
void notify_run_finished(App& app);

// Follows one service's events until its status hub is gone.
boost::asio::awaitable<void> forward_server_events(AppHandle app,
                                                   broadcast::Receiver<ServerEvent> events);
// Re-evaluates on every change of one service's status until its hub is gone.
boost::asio::awaitable<void> watch_core_status(AppHandle app, watch::Receiver<ServerStatus> status);

struct DiskSpace {
    bool low = false;
    double free_gib = 0.0;
};
// Low below 5 GiB available at the target folder; not low without a service or an answer.
DiskSpace check_disk_space(App& app);

// The free GiB as the warning writes them: one digit after the point.
std::string gib_text(double gib);

void show_notification(App& app, std::string_view title, std::string_view body);

}  // namespace marvolin::desktop
