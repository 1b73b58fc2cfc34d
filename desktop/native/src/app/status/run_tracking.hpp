// Runs: a burst of uploads from a phone, opened by its first receiving status and ended after
// 120 s without activity, with a notification at each end, the last finished run for the
// pages ("run-finished"), and every service event forwarded to them ("server-event"). The
// records (RunTracker, LastRun) are display_status.hpp's.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "app/lifecycle/app_state.hpp"
#include "status.hpp"
#include "support/broadcast.hpp"

namespace marvolin::desktop {

inline constexpr std::chrono::seconds kRunIdleLimit{120};

// A receiving status of the service: the transfer as the last sign of activity, and the
// opening of a run (with its notification) when none is open.
void track_receiving(App& app, const ReceivingDetails& details);

// Ends the open run once it has been idle for 120 s: notification, LastRun, "run-finished".
void notify_run_finished(App& app);

// Follows one service's events until its status hub is gone.
boost::asio::awaitable<void> forward_server_events(AppHandle app,
                                                   broadcast::Receiver<ServerEvent> events);

}  // namespace marvolin::desktop
