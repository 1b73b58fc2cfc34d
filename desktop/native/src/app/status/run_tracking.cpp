/*
 * Groups upload activity into runs held in the App's shared run tracker. Receiving statuses open a
 * run, stored and failed files from the event loop feed its counters, and all three push the last
 * activity forward. Nothing here sets a timer, so notify_run_finished has to be called repeatedly
 * to close a run that has gone idle. The tracker is updated first; notifications and page events
 * go out afterwards, outside its access block.
 */
#include "app/status/run_tracking.hpp"

#include <string>

#include "app/status/status_presentation.hpp"
#include "app/texts/ui_text.hpp"
#include "support/overloaded.hpp"

namespace marvolin::desktop {

namespace {

std::uint64_t unix_millis(SystemTime t) {
    const auto since = t.time_since_epoch();
    // A clock set before 1970 gives 0; cast to unsigned, -1 ms would become a huge number.
    if (since.count() < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

void track_receiving(App& app, const ReceivingDetails& details) {
    const auto now = app.clock().monotonic_now();
    const bool opened = app.run_tracker.with([&](RunTracker& t) {
        t.last_activity = now;
        t.current_device = details.device;
        t.receiving_details = details;
        if (t.notified) {
            return false;
        }
        t.notified = true;
        t.new_files = 0;
        t.failed_files = 0;
        // Drops the previous run's failures, so the ready evaluation no longer warns about them.
        t.last_failed = 0;
        return true;
    });
    if (opened) {
        const std::string path = device_target_path(app, details.device);
        show_notification(
            app, ui_text("notify.receiving_title"),
            ui_text_args("notify.receiving_body", {{"device", details.device}, {"path", path}}));
    }
}

void notify_run_finished(App& app) {
    const auto now = app.clock().monotonic_now();
    std::string device;
    std::uint32_t count = 0;
    const bool ended = app.run_tracker.with([&](RunTracker& t) {
        // Whole seconds are compared: 119.9 s truncates to 119 and keeps the run open, 120 ends
        // it. Counted files are enough even if no receiving status opened the run, while
        // duplicates alone, with no run open, leave nothing to end.
        if (!t.last_activity ||
            std::chrono::duration_cast<std::chrono::seconds>(now - *t.last_activity) <
                kRunIdleLimit ||
            !(t.notified || t.new_files > 0 || t.failed_files > 0)) {
            return false;
        }
        device = t.current_device.value_or(std::string{});
        count = t.new_files;
        t.last_failed = t.failed_files;
        t.notified = false;
        // With no activity time, later calls return early, so the same run is not ended twice.
        t.last_activity.reset();
        t.receiving_details.reset();
        t.new_files = 0;
        t.failed_files = 0;
        return true;
    });
    if (!ended) {
        return;
    }
    const std::string path = device_target_path(app, device);
    // A run with only duplicates or failures shows no notification but is still recorded, with
    // count 0.
    if (count >= 1) {
        const std::string n = std::to_string(count);
        show_notification(app, ui_text("notify.done_title"),
                          ui_text_args(count == 1 ? "notify.done_body_one" : "notify.done_body",
                                       {{"count", n}, {"device", device}, {"path", path}}));
    }
    LastRun run{device, count, path, unix_millis(app.clock().system_now())};
    // Stored before the event goes out, so a listener that then reads the last run finds this one.
    app.run_tracker.with([&](RunTracker& t) { t.last_run = run; });
    app.emit("run-finished", to_json(run));
}

boost::asio::awaitable<void> forward_server_events(AppHandle app,
                                                   broadcast::Receiver<ServerEvent> events) {
    for (;;) {
        auto next = co_await events.recv();
        if (!next) {
            if (next.error().kind == broadcast::RecvError::Kind::lagged) {
                continue;  // the lost events are neither counted nor forwarded
            }
            co_return;
        }
        const auto now = app->clock().monotonic_now();
        std::visit(Overloaded{
                       [&](const ServerEvent::FileStored& f) {
                           app->run_tracker.with([&](RunTracker& t) {
                               t.last_activity = now;
                               // A duplicate keeps the run alive but is not counted: three stored
                               // files, one of them a duplicate, give 2.
                               if (!f.duplicate) {
                                   ++t.new_files;
                               }
                           });
                       },
                       [&](const ServerEvent::UploadFailed&) {
                           app->run_tracker.with([&](RunTracker& t) {
                               t.last_activity = now;
                               ++t.failed_files;
                           });
                       },
                       [&](const ServerEvent::DevicePaired&) { handle_core_status(*app); },
                   },
                   next->event);
        app->emit("server-event", to_json(*next));
    }
}

}  // namespace marvolin::desktop
