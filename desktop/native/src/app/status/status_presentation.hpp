// From the service's raw status to what the user sees: the shown status, made once per change
// and handed whole to the tray (its line and tooltip) and the pages ("status"), with the
// shell's own conditions on top of the service's (no phone, firewall, failed files, low
// space). Its texts are status_text.hpp's; runs and events are run_tracking.hpp's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/lifecycle/app_state.hpp"
#include "app/status/display_status.hpp"
#include "status.hpp"
#include "support/watch.hpp"

namespace marvolin::desktop {

inline constexpr std::chrono::seconds kReceivingBridge{5};
inline constexpr std::uint64_t kLowDiskGib = 5;

// Evaluates the service's status and the shell's own conditions and shows the result.
void handle_core_status(App& app);
// The same as a task on the runtime, so that a caller on the main thread (a start, an inline
// command) never waits on the free-space query of a dead target. Looks are numbered when
// taken, so a late evaluation still shows in order.
void handle_core_status_in_background(App& app);
// Shows STATUS: nothing when it is the one on show; the tray when its text changed; "status"
// to the pages when the record changed.
void apply_status(App& app, DisplayStatus status);

// Re-evaluates on every change of one service's status until its hub is gone.
boost::asio::awaitable<void> watch_core_status(AppHandle app, watch::Receiver<ServerStatus> status);

struct DiskSpace {
    bool low = false;
    double free_gib = 0.0;
};
// Low below 5 GiB available at the target folder; not low without a service or an answer.
DiskSpace check_disk_space(App& app);

void show_notification(App& app, std::string_view title, std::string_view body);

}  // namespace marvolin::desktop
