#include "app/status/status_presentation.hpp"

#include <charconv>
#include <utility>

#include "app/texts/ui_text.hpp"
#include "log_targets.hpp"
#include "support/log.hpp"
#include "support/overloaded.hpp"
#include "support/path.hpp"

namespace marvolin::desktop {

struct StatusLooks {
    // A look at the service takes its number under the backend lock, so that looks are
    // numbered in the order they saw it.
    static std::uint64_t take(App& app) { return ++app.status_looks_; }
    // Under the shown_status lock: whether the result of LOOK may still be shown.
    static bool admit(App& app, std::uint64_t look) {
        if (look < app.shown_look_) {
            return false;
        }
        app.shown_look_ = look;
        return true;
    }
};

namespace {

void show_status(App& app, DisplayStatus status, std::uint64_t look);

constexpr std::string_view kTooltipPrefix = "Marvolin \u2013 ";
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

void on_receiving(App& app, const ServerStatus::Receiving& r, std::uint64_t look) {
    const ReceivingDetails details{r.device, r.file, r.percent, r.queue};
    const auto now = app.clock().monotonic_now();
    const bool opened = app.run_tracker.with([&](RunTracker& t) {
        t.last_activity = now;
        t.current_device = r.device;
        t.receiving_details = details;
        if (t.notified) {
            return false;
        }
        t.notified = true;
        t.new_files = 0;
        t.failed_files = 0;
        t.last_failed = 0;
        return true;
    });
    if (opened) {
        const std::string path = device_target_path(app, r.device);
        show_notification(
            app, ui_text("notify.receiving_title"),
            ui_text_args("notify.receiving_body", {{"device", r.device}, {"path", path}}));
    }
    show_status(app, receiving(details), look);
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

void on_storage_error(App& app, const ServerStatus::Error& e, std::uint64_t look) {
    log::warn(log_target::shell, "server reports a storage error",
              {log::display("detail", e.message)});
    const std::string path = app.backend.with([](std::optional<Backend>& b) -> std::string {
        return b ? path_text_lossy(b->core->storage.target_dir) : std::string{};
    });
    show_status(
        app,
        DisplayStatus{DisplayStatus::Error{std::string(kErrorStorage),
                                           ui_text_args("status.error_storage", {{"path", path}})}},
        look);
}

// On the main thread. The text is read when the job runs, so whichever status was applied
// last is the one the tray ends on.
void update_tray(App& app) {
    const DisplayStatus shown = app.shown_status.with([](DisplayStatus& s) { return s; });
    const std::string text = status_text(shown);
    app.tray.with([&](std::optional<platform::TrayHandles>& tray) {
        if (!tray) {
            return;
        }
        tray->status_item->set_text(text);
        tray->icon->set_tooltip(std::string(kTooltipPrefix) + text);
    });
}

std::uint64_t unix_millis(SystemTime t) {
    const auto since = t.time_since_epoch();
    if (since.count() < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

void handle_core_status(App& app) {
    std::uint64_t look = 0;
    const auto core_status = app.backend.with([&](std::optional<Backend>& b) {
        look = StatusLooks::take(app);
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
    std::visit(Overloaded{
                   [&](const ServerStatus::Starting&) {
                       show_status(app, DisplayStatus{DisplayStatus::Starting{}}, look);
                   },
                   [&](const ServerStatus::Ready&) { show_status(app, evaluate_ready(app), look); },
                   [&](const ServerStatus::Receiving& r) { on_receiving(app, r, look); },
                   [&](const ServerStatus::Error& e) { on_storage_error(app, e, look); },
               },
               core_status->state);
}

void apply_status(App& app, DisplayStatus status) {
    // Newer than every look taken so far: what an evaluation still under way saw is older.
    show_status(app, std::move(status), StatusLooks::take(app));
}

namespace {

void show_status(App& app, DisplayStatus status, std::uint64_t look) {
    const std::string text = status_text(status);
    const bool text_changed = app.shown_status.with([&](DisplayStatus& shown) {
        if (!StatusLooks::admit(app, look) || shown == status) {
            return false;
        }
        const bool changed = status_text(shown) != text;
        shown = std::move(status);
        // Emitted under the lock (the emit only posts), so the pages get the statuses in the
        // order they were applied and end on the one on show.
        app.emit("status", to_json(shown));
        return changed;
    });
    if (!text_changed) {
        return;
    }
    log::info(log_target::shell, "display", {log::text("text", text)});
    app.services.platform.main_thread->post([weak = app.weak_from_this()] {
        if (auto locked = weak.lock()) {
            update_tray(*locked);
        }
    });
}

}  // namespace

std::string eta_text(std::optional<std::uint64_t> eta_secs) {
    if (!eta_secs) {
        return ui_text("eta.unknown");
    }
    const std::uint64_t s = *eta_secs;
    if (s < 60) {
        return ui_text("eta.under_minute");
    }
    if (s < 3600) {
        return ui_text_args("eta.minutes", {{"min", number((s + 30) / 60)}});
    }
    return ui_text_args("eta.hours",
                        {{"h", number(s / 3600)}, {"min", number((s % 3600 + 30) / 60)}});
}

std::string status_text(const DisplayStatus& status) {
    return std::visit(Overloaded{
                          [](const DisplayStatus::Starting&) { return ui_text("status.starting"); },
                          [](const DisplayStatus::Unpaired&) { return ui_text("status.unpaired"); },
                          [](const DisplayStatus::Ready&) { return ui_text("status.ready"); },
                          [](const DisplayStatus::Receiving& r) {
                              if (r.queue && r.queue->total >= 2) {
                                  return ui_text_args("status.receiving_queue",
                                                      {{"device", r.device},
                                                       {"index", number(r.queue->index)},
                                                       {"total", number(r.queue->total)},
                                                       {"eta", eta_text(r.queue->eta_secs)}});
                              }
                              return ui_text_args(
                                  "status.receiving",
                                  {{"device", r.device}, {"percent", number(r.percent)}});
                          },
                          [](const DisplayStatus::Warning& w) { return w.text; },
                          [](const DisplayStatus::Error& e) {
                              return ui_text_args("status.error", {{"message", e.message}});
                          },
                      },
                      status.state);
}

void notify_run_finished(App& app) {
    const auto now = app.clock().monotonic_now();
    std::string device;
    std::uint32_t count = 0;
    const bool ended = app.run_tracker.with([&](RunTracker& t) {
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
    if (count >= 1) {
        const std::string n = number(count);
        show_notification(app, ui_text("notify.done_title"),
                          ui_text_args(count == 1 ? "notify.done_body_one" : "notify.done_body",
                                       {{"count", n}, {"device", device}, {"path", path}}));
    }
    LastRun run{device, count, path, unix_millis(app.clock().system_now())};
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

std::string gib_text(double gib) {
    // to_chars ignores the locale: the text reads "4.3" in every language.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, gib, std::chars_format::fixed, 1);
    return std::string(buffer, r.ptr);
}

void show_notification(App& app, std::string_view title, std::string_view body) {
    app.services.notifications->show(title, body);
}

}  // namespace marvolin::desktop
