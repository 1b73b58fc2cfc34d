#include "app/status/status_presentation.hpp"

#include <utility>

#include "app/status/run_tracking.hpp"
#include "app/status/status_text.hpp"
#include "app/texts/ui_text.hpp"
#include "log_targets.hpp"
#include "support/log.hpp"
#include "support/overloaded.hpp"
#include "support/path.hpp"

namespace marvolin::desktop {

// What the showing of a status keeps in App beside the shown record.
struct StatusShowing {
    // A look at the service takes its number under the backend lock, so that looks are
    // numbered in the order they saw it.
    static std::uint64_t take_look(App& app) { return ++app.status_looks_; }

    // Under the shown_status lock: whether the result of LOOK may still be shown.
    static bool admit(App& app, std::uint64_t look) {
        if (look < app.shown_look_) {
            return false;
        }
        app.shown_look_ = look;
        return true;
    }

    // Under the shown_status lock: the line of SHOWN, made only if no showing made it yet.
    static std::optional<std::string>& shown_line(App& app, const DisplayStatus& shown) {
        if (!app.shown_line_) {
            app.shown_line_ = status_text(shown);
        }
        return app.shown_line_;
    }

    // After the showing of a look, whatever became of it.
    static void look_done(App& app) { ++app.status_looks_done_; }

    // Under the tray lock: whether the line of LOOK is newer than the one in the tray.
    static bool tray_takes(App& app, std::uint64_t look) {
        if (look <= app.tray_look_) {
            return false;
        }
        app.tray_look_ = look;
        return true;
    }
};

namespace {

constexpr std::uint64_t kGib = std::uint64_t{1} << 30;

std::string number(std::uint64_t n) {
    return std::to_string(n);
}

DisplayStatus receiving(const ReceivingDetails& d) {
    return DisplayStatus{DisplayStatus::Receiving{d.device, d.file, d.percent, d.queue}};
}

DisplayStatus warning(std::string_view kind, std::string text) {
    return DisplayStatus{DisplayStatus::Warning{std::string(kind), std::move(text)}};
}

// The first rule that holds decides.
DisplayStatus evaluate_ready(App& app) {
    const auto now = app.clock().monotonic_now();
    std::uint32_t last_failed = 0;
    const auto bridged =
        app.run_tracker.with([&](RunTracker& t) -> std::optional<ReceivingDetails> {
            last_failed = t.last_failed;
            if (t.last_activity && t.receiving_details &&
                std::chrono::duration_cast<std::chrono::seconds>(now - *t.last_activity) <
                    kReceivingBridge) {
                return t.receiving_details;
            }
            return std::nullopt;
        });
    if (bridged) {
        return receiving(*bridged);
    }
    if (app.firewall.with([](FirewallState& f) { return f == FirewallState::blocked; })) {
        return warning(kWarningFirewall, ui_text("status.warning_firewall"));
    }
    // No answer (the service stopped meanwhile) is not "unpaired".
    if (has_paired_devices(app) == false) {
        return DisplayStatus{DisplayStatus::Unpaired{}};
    }
    if (last_failed == 1) {
        return warning(kWarningFilesFailed,
                       ui_text_args("status.warning_failed_one", {{"count", "1"}}));
    }
    if (last_failed > 1) {
        return warning(kWarningFilesFailed,
                       ui_text_args("status.warning_failed", {{"count", number(last_failed)}}));
    }
    if (const auto disk = check_disk_space(app); disk.low) {
        return warning(kWarningDiskLow,
                       ui_text_args("status.warning_disk", {{"gb", gib_text(disk.free_gib)}}));
    }
    return DisplayStatus{DisplayStatus::Ready{}};
}

DisplayStatus storage_error(App& app, const ServerStatus::Error& e) {
    log::warn(log_target::shell, "server reports a storage error",
              {log::display("detail", e.message)});
    const std::string path = app.backend.with([](std::optional<Backend>& b) -> std::string {
        return b ? path_text_lossy(b->core->storage.target_dir) : std::string{};
    });
    return DisplayStatus{DisplayStatus::Error{
        std::string(kErrorStorage), ui_text_args("status.error_storage", {{"path", path}})}};
}

// On the main thread: the tray menu's status line and the tooltip, unless a newer line got
// there first.
void show_in_tray(App& app, const std::string& line, std::uint64_t look) {
    app.tray.with([&](std::optional<platform::TrayHandles>& tray) {
        if (!StatusShowing::tray_takes(app, look) || !tray) {
            return;
        }
        tray->status_item->set_text(line);
        tray->icon->set_tooltip(tooltip_text(line));
    });
}

// The one way a status is shown: its line is made once, the record goes to the pages and the
// line to the log and the tray.
void show_status(App& app, DisplayStatus status, std::uint64_t look) {
    std::string line = status_text(status);
    const bool new_line = app.shown_status.with([&](DisplayStatus& shown) {
        if (!StatusShowing::admit(app, look) || shown == status) {
            return false;
        }
        auto& shown_line = StatusShowing::shown_line(app, shown);
        const bool changed = *shown_line != line;
        shown = std::move(status);
        if (changed) {
            shown_line = line;
        }
        // Emitted and logged under the lock (both only queue), so the pages and the log get
        // the statuses in the order they were applied and end on the one on show.
        app.emit("status", to_json(shown));
        if (changed) {
            log::info(log_target::shell, "display", {log::text("text", line)});
        }
        return changed;
    });
    if (new_line) {
        // Each showing admits a later look than the one before, so the look orders the tray
        // jobs.
        app.services.platform.main_thread->post(
            [weak = app.weak_from_this(), line = std::move(line), look] {
                if (auto locked = weak.lock()) {
                    show_in_tray(*locked, line, look);
                }
            });
    }
    StatusShowing::look_done(app);
}

}  // namespace

void handle_core_status(App& app) {
    std::uint64_t look = 0;
    const auto core_status = app.backend.with([&](std::optional<Backend>& b) {
        look = StatusShowing::take_look(app);
        return b ? std::optional<ServerStatus>(b->core->status.current_status()) : std::nullopt;
    });
    if (!core_status) {
        const bool shown_error = app.start_error.with([&](std::optional<std::string>& error) {
            if (!error) {
                return false;
            }
            // Under the start_error lock, so a start error cleared meanwhile is not shown.
            show_status(app,
                        DisplayStatus{DisplayStatus::Error{std::string(kErrorServerStart), *error}},
                        look);
            return true;
        });
        if (!shown_error) {
            show_status(app, DisplayStatus{DisplayStatus::Starting{}}, look);
        }
        return;
    }
    std::visit(
        Overloaded{
            [&](const ServerStatus::Starting&) {
                show_status(app, DisplayStatus{DisplayStatus::Starting{}}, look);
            },
            [&](const ServerStatus::Ready&) { show_status(app, evaluate_ready(app), look); },
            [&](const ServerStatus::Receiving& r) {
                const ReceivingDetails details{r.device, r.file, r.percent, r.queue};
                track_receiving(app, details);
                show_status(app, receiving(details), look);
            },
            [&](const ServerStatus::Error& e) { show_status(app, storage_error(app, e), look); },
        },
        core_status->state);
}

namespace {

boost::asio::awaitable<void> evaluate_task(AppHandle app) {
    handle_core_status(*app);
    co_return;
}

}  // namespace

void handle_core_status_in_background(App& app) {
    app.services.runtime->spawn(evaluate_task(app.shared_from_this()));
}

void apply_status(App& app, DisplayStatus status) {
    // Newer than every look taken so far: what an evaluation still under way saw is older.
    show_status(app, std::move(status), StatusShowing::take_look(app));
}

boost::asio::awaitable<void> watch_core_status(AppHandle app,
                                               watch::Receiver<ServerStatus> status) {
    for (;;) {
        status.mark_seen();
        handle_core_status(*app);
        if (!co_await status.changed()) {
            co_return;
        }
    }
}

DiskSpace check_disk_space(App& app) {
    const auto target = app.backend.with([](std::optional<Backend>& b) {
        return b ? std::optional<std::filesystem::path>(b->core->storage.target_dir) : std::nullopt;
    });
    if (!target) {
        return {};
    }
    const auto space = app.services.volumes->volume_free_space(*target);
    if (!space) {
        return {};
    }
    return DiskSpace{space->available / kGib < kLowDiskGib,
                     static_cast<double>(space->available) / static_cast<double>(kGib)};
}

void show_notification(App& app, std::string_view title, std::string_view body) {
    app.services.notifications->show(title, body);
}

}  // namespace marvolin::desktop
