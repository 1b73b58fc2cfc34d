/*
 * Opens, brings back and guards the program's windows. An opener asks the host whether its label
 * exists, brings that window forward if so, and otherwise creates it from its spec; a create
 * refused because the label is taken counts as finding the window. The wizard, pairing and
 * settings windows start hidden and their pages are expected to show them, so a watchdog thread
 * steps in after three seconds. Help is created visible and has no watchdog. Pairing and settings
 * need a backend and give way to the wizard without one.
 */
#include "app/windows/windows.hpp"

#include <algorithm>
#include <future>
#include <thread>
#include <variant>

#include "app/texts/ui_text.hpp"
#include "app/windows/window_icon.hpp"
#include "log_targets.hpp"
#include "support/log.hpp"

namespace marvolin::desktop {

namespace {

constexpr platform::LogicalSize kMinInner{480, 420};
constexpr platform::LogicalSize kHelpMinInner{420, 420};

// The title is looked up at each call, so a spec must be built when its window is opened, not
// kept, to carry the current language.
platform::WindowSpec base_spec(std::string_view label, std::string page, std::string_view title_key,
                               platform::LogicalSize inner, platform::LogicalSize min_inner) {
    platform::WindowSpec spec;
    spec.label = std::string(label);
    spec.page = std::move(page);
    spec.title = ui_text(title_key);
    spec.inner_size = inner;
    spec.min_inner_size = min_inner;
    const auto icon = window_icon_png();
    // The bytes are copied, so each spec owns its icon.
    spec.icon_png.assign(icon.begin(), icon.end());
    // Hidden until the page shows it, or the watchdog does; help_window_spec turns this around.
    spec.visible = false;
    spec.centred = true;
    return spec;
}

// A handler that does nothing once the App is gone, so the host does not keep it alive.
template <class F>
platform::WindowEventHandler with_app(const AppHandle& app, F f) {
    // The locked pointer keeps the App alive until f returns, even if its last other owner lets go
    // meanwhile.
    return [weak = std::weak_ptr<App>(app), f](platform::WindowEvent& event) {
        if (auto locked = weak.lock()) {
            f(locked, event);
        }
    };
}

// Only the presence of a backend counts; whether it answers is not asked.
bool service_runs(App& app) {
    return app.backend.with([](std::optional<Backend>& b) { return b.has_value(); });
}

// Shows, unminimizes and focuses an existing window; failures do not matter here.
void bring_back(platform::WindowHost& windows, std::string_view label) {
    (void)windows.show(label);
    (void)windows.unminimize(label);
    (void)windows.focus(label);
}

// A build refused because the label is taken: another opener built the window after this one
// looked, and it is there now.
bool built_meanwhile(const platform::WindowError& error) {
    return error.kind == platform::WindowErrorKind::label_taken;
}

void bring_back_wizard(platform::WindowHost& windows) {
    // A minimized wizard stays minimized: it is only brought forward.
    (void)windows.show(kWizardWindow);
    (void)windows.focus(kWizardWindow);
}

// An open help page is moved by its fragment instead of being built again: for "disk-low" the
// script is location.hash = 'disk-low'. A new window gets its topic from the start query of
// help_window_spec.
void move_help_to(platform::WindowHost& windows, const std::string& topic) {
    // Only a checked topic gets here, so it cannot leave the quotes.
    (void)windows.run_script(kHelpWindow, "location.hash = '" + topic + "'");
    bring_back(windows, kHelpWindow);
}

// Watches a newly built window of LABEL: shown after 3 s if its page has not shown it and no
// close was asked for.
void arm_show_watchdog(const AppHandle& app, std::string_view label);
// The settings window hides instead of closing, so its page keeps its state.
void hide_settings_on_close(platform::WindowHost& windows, platform::WindowEvent& event);
// The help window stays on the program's own pages; any other address goes to the system.
platform::NavigationDecision on_navigation(platform::Opener& opener, std::string_view url);

// The steps the pairing and settings openers share.
struct IndexWindow {
    // Serves both as the host's key for the window and as the row window_spec picks.
    std::string_view label;
    std::string_view opening;
    std::string_view failed;
};

// ATTACH runs only after this call has built the window, never when an existing one is brought
// back, so an opener's event handler is not added a second time.
template <class AttachHandler>
void open_index_window(const AppHandle& app, const IndexWindow& w, AttachHandler attach) {
    // Without a backend the wizard takes the place of either window. Its error text is dropped, as
    // these openers return nothing.
    if (!service_runs(*app)) {
        (void)open_wizard_window(app);
        return;
    }
    auto& windows = *app->services.windows;
    if (windows.exists(w.label)) {
        bring_back(windows, w.label);
        return;
    }
    log::info(log_target::shell, w.opening);
    if (auto built = windows.create(window_spec(w.label)); !built) {
        if (built_meanwhile(built.error())) {
            bring_back(windows, w.label);
        } else {
            // Any other refusal leaves no window to bring forward, so it is logged and the opener
            // ends without a watchdog or handler.
            log::error(log_target::shell, w.failed, {log::display("error", built.error().text())});
        }
        return;
    }
    arm_show_watchdog(app, w.label);
    attach(windows);
}

}  // namespace

// Labels other than "wizard" and "pair" fall through to the settings row, which carries
// kSettingsWindow and not the label passed in.
platform::WindowSpec window_spec(std::string_view label) {
    if (label == kWizardWindow) {
        return base_spec(label, "index.html", "window.wizard", {560, 680}, kMinInner);
    }
    if (label == kPairWindow) {
        return base_spec(label, "index.html", "window.pair", {560, 720}, kMinInner);
    }
    return base_spec(kSettingsWindow, "index.html", "window.settings", {560, 720}, kMinInner);
}

// The topic goes into the address unescaped, so it must already be a checked topic. With the
// locale "en" and the topic "firewall" the page is help/help-en.html?start=firewall.
platform::WindowSpec help_window_spec(std::string_view topic) {
    auto spec = base_spec(
        kHelpWindow, "help/help-" + get_locale(ui_language()) + ".html?start=" + std::string(topic),
        "window.help", {620, 760}, kHelpMinInner);
    // Help does not wait for its page, so open_help_window arms no watchdog for it.
    spec.visible = true;
    return spec;
}

namespace {

// 1 to 40 bytes, each a-z, 0-9 or "-".
bool is_help_topic(std::string_view topic) {
    // The allowed characters leave out quotes, "&" and "#", so a topic fits both the script of
    // move_help_to and the query of help_window_spec. "disk-low" passes, "Disk-low" fails on its
    // capital.
    return !topic.empty() && topic.size() <= kMaxHelpTopic &&
           std::all_of(topic.begin(), topic.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

}  // namespace

// The state decides first, then the kind inside it. An error of kind "storage" gives "pc-storage"
// and any other error "pc-warning"; a warning of unlisted kind also ends at "pc-warning". States
// not tested here give "start". The results are not checked again, so new ones must keep to the
// characters of is_help_topic.
std::string help_topic_for(const DisplayStatus& shown) {
    using S = DisplayStatus;
    if (std::holds_alternative<S::Unpaired>(shown.state)) {
        return "pc-no-phone";
    }
    if (const auto* e = std::get_if<S::Error>(&shown.state)) {
        return e->kind == "storage" ? "pc-storage" : "pc-warning";
    }
    if (const auto* w = std::get_if<S::Warning>(&shown.state)) {
        if (w->kind == "firewall") {
            return "firewall";
        }
        if (w->kind == "disk_low") {
            return "disk-low";
        }
        if (w->kind == "files_failed") {
            return "pc-files-failed";
        }
        return "pc-warning";
    }
    return "start";
}

void open_start_window(const AppHandle& app) {
    // A lookup that yields no value counts as no phone, so the pairing window opens.
    if (has_paired_devices(*app).value_or(false)) {
        open_settings_window(app);
    } else {
        open_pairing_window(app);
    }
}

void reopen_start_window(const AppHandle& app) {
    open_start_window(app);
}

// Success means that a wizard exists, whether this call built it or found it. An error is returned
// only when the host refused for a reason other than a taken label.
Result<void, std::string> open_wizard_window(const AppHandle& app) {
    auto& windows = *app->services.windows;
    if (windows.exists(kWizardWindow)) {
        bring_back_wizard(windows);
        return {};
    }
    log::info(log_target::shell, "opening wizard window");
    if (auto built = windows.create(window_spec(kWizardWindow)); !built) {
        if (built_meanwhile(built.error())) {
            bring_back_wizard(windows);
            return {};
        }
        return fail(built.error().text());
    }
    arm_show_watchdog(app, kWizardWindow);
    (void)windows.add_event_handler(kWizardWindow,
                                    with_app(app, [](const AppHandle& a, platform::WindowEvent& e) {
                                        // Nothing is filtered here, so start_backend_after_wizard
                                        // must tell the wizard's events apart itself.
                                        start_backend_after_wizard(a, e);
                                    }));
    return {};
}

void open_pairing_window(const AppHandle& app) {
    open_index_window(app, {kPairWindow, "opening pairing window", "could not open pairing window"},
                      [&](platform::WindowHost& windows) {
                          (void)windows.add_event_handler(
                              kPairWindow,
                              with_app(app, [](const AppHandle& a, platform::WindowEvent& e) {
                                  // Tied to the pairing window alone; the wizard opened in its
                                  // place does not get this handler.
                                  stop_pairing_on_close(*a, e);
                              }));
                      });
}

void open_settings_window(const AppHandle& app) {
    open_index_window(
        app, {kSettingsWindow, "opening settings window", "could not open settings window"},
        [](platform::WindowHost& windows) {
            // The host keeps the handler; a reference back to the host would keep it alive.
            (void)windows.add_event_handler(kSettingsWindow, [&windows](platform::WindowEvent& e) {
                hide_settings_on_close(windows, e);
            });
        });
}

// Unlike pairing and settings, help opens without a backend, so it stays reachable when the
// service did not start. A given topic such as "Disk low" fails the check and opens "start", not
// the page for the status.
void open_help_window(const AppHandle& app, std::optional<std::string> topic) {
    std::string chosen;
    if (topic) {
        chosen = is_help_topic(*topic) ? std::move(*topic) : std::string("start");
    } else {
        // The status is copied out, so the topic is chosen from one snapshot.
        chosen = help_topic_for(app->shown_status.with([](DisplayStatus& s) { return s; }));
    }
    auto& windows = *app->services.windows;
    if (windows.exists(kHelpWindow)) {
        move_help_to(windows, chosen);
        return;
    }
    log::info(log_target::shell, "opening help window", {log::text("node", chosen)});
    auto spec = help_window_spec(chosen);
    // The host keeps the filter, so it holds the host only weakly.
    std::weak_ptr<platform::WindowHost> host = app->services.windows;
    // With the host gone there is no opener to hand the address to, so the navigation is refused.
    spec.navigation_filter = [host](std::string_view url) {
        auto locked = host.lock();
        return locked ? on_navigation(locked->opener(), url) : platform::NavigationDecision::refuse;
    };
    if (auto built = windows.create(std::move(spec)); !built) {
        if (built_meanwhile(built.error())) {
            // The window another opener built may stand at a different topic, so it is moved to
            // this one.
            move_help_to(windows, chosen);
            return;
        }
        log::error(log_target::shell, "could not open help window",
                   {log::display("error", built.error().text())});
    }
}

namespace {

// The close flag is shared by the event handler and the watchdog thread, and either may outlive
// the other, hence the shared pointer. The thread is detached and nothing joins it, so it must own
// what it uses.
void arm_show_watchdog(const AppHandle& app, std::string_view label) {
    auto close_requested = std::make_shared<std::atomic<bool>>(false);
    (void)app->services.windows->add_event_handler(
        label, [close_requested](platform::WindowEvent& e) {
            if (e.kind() == platform::WindowEventKind::close_requested) {
                // The flag is never cleared, even when the close is prevented. A settings window
                // closed within the three seconds is only hidden, and without the flag the
                // watchdog would show it again.
                close_requested->store(true);
            }
        });
    // The label is copied into a string, because the view may be gone by the time the thread
    // wakes.
    WatchedWindow watched{std::string(label), app->services.windows,
                          app->services.platform.main_thread, app->services.blocking_sleeper};
    std::thread(window_show_watchdog, std::move(watched),
                std::shared_ptr<const std::atomic<bool>>(close_requested))
        .detach();
}

}  // namespace

// The flag is read twice: before posting, to spare the main thread a needless job, and again
// inside the job, because a close can be asked for while the job is queued.
void window_show_watchdog(const WatchedWindow& window,
                          std::shared_ptr<const std::atomic<bool>> close_requested) {
    // Blocks the calling thread for the whole delay, so this must not run on the main thread.
    window.sleeper->sleep_for(kShowWatchdogDelay);
    if (close_requested->load()) {
        return;
    }
    // The window is asked on the main thread, which owns it; a job the loop never runs ends
    // the wait as well.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    window.main_thread->post(
        [windows = window.windows, label = window.label, close_requested, done] {
            auto visible = windows->is_visible(label);
            // Shown only when the host positively reports the window as hidden; if it cannot tell,
            // the window is left alone.
            if (!close_requested->load() && visible && !*visible) {
                log::warn(log_target::shell, "page did not show its window, showing it",
                          {log::text("window", label)});
                (void)windows->show(label);
            }
            done->set_value();
        });
    finished.wait();
}

namespace {

// Events other than a close request pass through unchanged.
void hide_settings_on_close(platform::WindowHost& windows, platform::WindowEvent& event) {
    if (event.kind() != platform::WindowEventKind::close_requested) {
        return;
    }
    // Since the window goes on existing, the next open_settings_window finds its label and brings
    // it back with its page as it was.
    event.prevent_close();
    (void)windows.hide(kSettingsWindow);
}

// A foreign address is refused in the window whether or not the system could open it; a failure
// there is only logged.
platform::NavigationDecision on_navigation(platform::Opener& opener, std::string_view url) {
    if (platform::is_own_page(url)) {
        return platform::NavigationDecision::allow;
    }
    if (auto opened = opener.open_url(url); !opened) {
        log::warn(log_target::shell, "could not open help link",
                  {log::display("error", opened.error().text())});
    }
    return platform::NavigationDecision::refuse;
}

}  // namespace

}  // namespace marvolin::desktop
