/*
 * Brings the desktop shell up in a fixed order: runtime check, tray icon, background tasks, then
 * the config, which decides between the wizard and starting the service. The tray callbacks
 * registered on the way lead back into on_tray_menu and on_tray_click, and on_second_instance
 * handles a further start of the program. SetupServices supplies the calls that reach outside,
 * such as the exit, the message box and the update checks. State shared with other threads, such
 * as the tray handles, the start error and the backend, is reached through with() on the App's
 * members.
 */
#include "app/startup/setup.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/periodic/periodic.hpp"
#include "app/startup/start_instant.hpp"
#include "app/startup/startup.hpp"
#include "app/status/status_presentation.hpp"
#include "app/status/status_text.hpp"
#include "app/status/tray_icon.hpp"
#include "app/windows/windows.hpp"
#include "config.hpp"
#include "log_targets.hpp"
#include "pairing.hpp"
#include "service/pairing_offer.hpp"
#include "support/log.hpp"
#include "version.hpp"

namespace marvolin::desktop {

namespace {

// Values of the build: where the runtime download and the store page live.
constexpr std::string_view kDownloadHost = "go.marvolin.app";
constexpr std::string_view kStoreProductId = "9NMARVOLIN01";

// The runtime download page, opened after OK in the missing-runtime box.
std::string web_runtime_download_url() {
    return "https://" + std::string(kDownloadHost) + "/fwlink/p/?LinkId=2124703";
}

// The store's page of this program.
std::string store_product_url() {
    return "ms-windows-store://pdp/?productid=" + std::string(kStoreProductId);
}

bool is_packaged(const App& app) {
    return app.services.platform.package->is_packaged();
}

void spawn(const AppHandle& app, boost::asio::awaitable<void> task) {
    app->services.runtime->spawn(std::move(task));
}

// Ends setup when the runtime is missing: the box, the download page after OK, exit 0.
bool web_runtime_present(const AppHandle& app, const SetupServices& services) {
    // Without a version query the check is skipped and the runtime counts as present.
    if (!services.web_runtime_version) {
        return true;
    }
    auto version = services.web_runtime_version();
    if (version) {
        return true;
    }
    log::error(log_target::shell, "WebView2 runtime missing",
               {log::display("error", version.error())});
    if (services.ask_missing_runtime(ui_text("error.webview2"), kTrayTooltip)) {
        (void)app->services.windows->opener().open_url(web_runtime_download_url());
    }
    // exit is a supplied callable that may return to here, so false tells setup_app to go no
    // further. The exit code is 0 whether or not the box was answered with OK.
    services.exit(0);
    return false;
}

Result<void, std::string> build_tray(const AppHandle& app,
                                     const std::shared_ptr<const SetupServices>& services) {
    platform::TraySpec spec;
    spec.id = std::string(kTrayId);
    spec.tooltip = std::string(kTrayTooltip);
    spec.image = tray_icon_image(DisplayStatus{DisplayStatus::Starting{}}, 0);
    spec.menu = tray_menu(ui_language(), is_packaged(*app));
    spec.status_entry_id = std::string(kStatusEntryId);
    // The callbacks hold the App weakly, because the App itself keeps the tray handles and must
    // not be kept alive by its own tray. An event that arrives after the App is gone does nothing.
    // The services are held strongly, since menu choices come long after setup_app has returned.
    std::weak_ptr<App> weak = app;
    spec.on_menu = [weak, services](std::string_view id) {
        if (auto locked = weak.lock()) {
            on_tray_menu(locked, *services, id);
        }
    };
    spec.on_event = [weak](const platform::TrayEvent& event) {
        if (auto locked = weak.lock()) {
            on_tray_click(locked, event);
        }
    };
    spec.on_activation_token = [weak](std::string token) {
        if (auto locked = weak.lock()) {
            locked->services.windows->offer_activation_token(std::move(token));
        }
    };
    auto handles = services->tray->build(std::move(spec));
    if (!handles) {
        return fail(handles.error());
    }
    // Stored only after a successful build, so code that finds no handles here knows there is no
    // tray to update.
    app->tray.with([&](std::optional<platform::TrayHandles>& tray) { tray = *handles; });
    return {};
}

void start_tasks(const AppHandle& app, const SetupServices& services) {
    // These loops start before the config is read, so they also run while the wizard is open. The
    // re-announce job returns at once as long as there is no backend.
    spawn(app, status_tick_loop(app));
    spawn(app, keep_awake_loop(app, services.keep_awake));
    spawn(app, mdns_reannounce_loop(app));
}

void start_outside_test_mode(const AppHandle& app, const SetupServices& services) {
    // setup_app leaves this function out in test mode, so neither the firewall loop nor an update
    // check starts there.
    services.start_firewall_loop(app);
    // A packaged program gets its updates from the Store, so just one of the two update mechanisms
    // is started.
    if (is_packaged(*app)) {
        log::info(log_target::shell, "running from an MSIX package: updates come from the Store");
        services.start_store_update_thread(app);
    } else {
        services.start_update_loop(app);
    }
}

// A failed start does not end setup: the error becomes the displayed status and the caller carries
// on, so the user still gets a tray and, where one is due, a window.
void start_service(const AppHandle& app, Config config) {
    auto started = start_backend(app, std::move(config));
    if (started) {
        return;
    }
    log::error(log_target::shell, "backend start failed", {log::display("error", started.error())});
    auto message = ui_text_args("error.server_start", {{"error", started.error()}});
    // The lambda copies the message; only afterwards is it moved into the status. Swapping the two
    // steps would store an empty or unspecified text as the start error.
    app->start_error.with([&](std::optional<std::string>& e) { e = message; });
    apply_status(*app, DisplayStatus{DisplayStatus::Error{std::string(kErrorServerStart),
                                                          std::move(message)}});
}

bool started_by_autostart(const SetupServices& services) {
    for (const auto& arg : services.args) {
        // The argument may stand at any position but must match in full.
        if (arg == kAutostartArg) {
            return true;
        }
    }
    return false;
}

// Opens the start window unless the program came up without the user asking for it: by the
// autostart argument, by the startup task of a package, or by a relaunch after an update. The
// relaunch marker is taken only when the first two tests have not already returned, so a quiet
// autostart leaves it untouched.
void first_window(const AppHandle& app, const SetupServices& services) {
    if (started_by_autostart(services)) {
        return;
    }
    // The activation kind is asked for only in a package and only when a query was supplied;
    // otherwise this test is passed over.
    if (is_packaged(*app) && services.activation_kind &&
        services.activation_kind() == kStartupTaskActivation) {
        return;
    }
    if (services.take_update_relaunch_marker(app)) {
        return;
    }
    open_start_window(app);
}

// The payload of a fresh pairing token, as the desktop's JSON text.
Result<std::string, std::string> pair_payload_text(App& app) {
    // The whole job runs inside with(), because the core and the server port belong to the backend
    // and the references must not leave the lambda. The port goes into the payload, so the service
    // has to be running first.
    return app.backend.with(
        [](std::optional<Backend>& backend) -> Result<std::string, std::string> {
            if (!backend) {
                return fail(ui_text("error.not_running"));
            }
            const auto payload = service::start_pairing(*backend->core, backend->server.port());
            return pairing_payload_json(payload);
        });
}

// Written as it is, no newline, over any earlier file.
Result<void, std::string> write_whole_file(const std::filesystem::path& path,
                                           std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing pushes out the buffered bytes, so a full disk may show only now. That is why the
        // stream is tested after the close; a failed open skips the write and ends in the same
        // test.
        out.close();
    }
    if (!out) {
        // The stream itself keeps no error number. When errno is 0 the general input/output error
        // stands in, so the text does not describe a success.
        return fail(IoError::from_errno(errno ? errno : EIO).text());
    }
    return {};
}

// Test mode: the running service's pairing payload in "pair-payload.json".
void write_pair_payload(App& app) {
    const auto path = app.data_dir / kPairPayloadFile;
    // Failures here are logged and go no further: setup_app still reports success when no payload
    // could be made or written.
    auto text = pair_payload_text(app);
    if (!text) {
        log::error(log_target::shell, "e2e: no pairing payload",
                   {log::display("other", text.error())});
        return;
    }
    if (auto written = write_whole_file(path, *text); !written) {
        log::error(log_target::shell, "e2e: pair payload not written",
                   {log::display("error", written.error()), log::display("path", path.string())});
        return;
    }
    log::info(log_target::shell, "e2e: pair payload written",
              {log::display("path", path.string())});
}

}  // namespace

// The first text of an entry is the id that on_tray_menu compares, so the two must be changed
// together. The status and version entries are there to be read and have no branch in that
// function. The update entry keeps one id in both kinds of installation; only its label differs.
std::vector<platform::TrayMenuEntry> tray_menu(UiLanguage& language, bool packaged) {
    using platform::TrayMenuEntry;
    auto text = [&](std::string_view key) { return ui_text(language, key); };
    return {
        {"status", status_text(language, DisplayStatus{DisplayStatus::Starting{}}), false},
        TrayMenuEntry::separator_entry(),
        {"open", text("menu.open"), true},
        {"pair", text("menu.pair"), true},
        {"settings", text("menu.settings"), true},
        {"help", text("menu.help"), true},
        TrayMenuEntry::separator_entry(),
        {"version", ui_text_args(language, "menu.version", {{"version", kAppVersion}}), false},
        {"update", text(packaged ? "menu.update_store" : "menu.update"), true},
        TrayMenuEntry::separator_entry(),
        {"quit", text("menu.quit"), true},
    };
}

Result<void, std::string> setup_app(const AppHandle& app,
                                    std::shared_ptr<const SetupServices> services) {
    if (!web_runtime_present(app, *services)) {
        // An empty result counts as success: the missing runtime has already been dealt with and
        // exit was called, so no further error is to be reported.
        return {};
    }
    if (auto built = build_tray(app, services); !built) {
        return built;
    }
    start_tasks(app, *services);
    const bool test_mode = is_test_mode(*app->services.platform.environment);
    if (!test_mode) {
        start_outside_test_mode(app, *services);
    }

    // The result has two layers: an error means the file could not be used, while a success
    // without a value means there is no config yet. Both lead to the wizard, but only the first is
    // logged as an error outside test mode.
    auto config = load_config(config_path(app->data_dir));
    if (!config) {
        log::error(log_target::shell, "config unreadable, restarting wizard",
                   {log::display("error", config.error().text())});
        return open_wizard_window(app);
    }
    if (!*config) {
        // In test mode a missing config opens no wizard; setup ends with the tray and the tasks
        // running but no service.
        if (test_mode) {
            log::error(log_target::shell, "e2e mode needs a config.json in the data dir");
            return {};
        }
        return open_wizard_window(app);
    }

    // The first star opens the result, the second the optional inside it; both were checked above.
    start_service(app, std::move(**config));
    if (test_mode) {
        write_pair_payload(*app);
    } else {
        first_window(app, *services);
    }
    return {};
}

void on_tray_click(const AppHandle& app, const platform::TrayEvent& event) {
    using Kind = platform::TrayEvent::Kind;
    const bool left = event.button == platform::TrayButton::left;
    // A click is reported for the press and for the release, and acting on the release alone keeps
    // one click from opening a window twice. A left press therefore does nothing, and neither do
    // the other buttons.
    const bool acts =
        left && ((event.kind == Kind::click && event.released) || event.kind == Kind::double_click);
    if (!acts) {
        return;
    }
    // When the answer is not available, for want of a value, it is treated as no paired devices
    // and the pairing window opens.
    if (has_paired_devices(*app).value_or(false)) {
        open_settings_window(app);
    } else {
        open_pairing_window(app);
    }
}

void on_tray_menu(const AppHandle& app, const SetupServices& services, std::string_view id) {
    // An id without a branch here is ignored.
    if (id == "settings") {
        open_settings_window(app);
    } else if (id == "update") {
        if (is_packaged(*app)) {
            if (auto opened = app->services.windows->opener().open_url(store_product_url());
                !opened) {
                log::warn(log_target::shell, "could not open the Store product page",
                          {log::display("error", opened.error().text())});
            }
        } else {
            services.check_for_updates(app);
        }
    } else if (id == "pair") {
        open_pairing_window(app);
    } else if (id == "help") {
        open_help_window(app, std::nullopt);
    } else if (id == "open") {
        if (auto opened = services.open_target_folder(app); !opened) {
            log::warn(log_target::shell, "open folder failed",
                      {log::display("error", opened.error())});
            // The failure is shown to the user as well as logged, under the same title as the menu
            // entry that was chosen.
            show_notification(*app, ui_text("menu.open"), opened.error());
        }
    } else if (id == "quit") {
        services.exit(0);
    }
}

void on_second_instance(const AppHandle& app, std::string activation_token) {
    // Also during start-up: the first window, still on its way, may use it.
    if (!activation_token.empty()) {
        app->services.windows->offer_activation_token(std::move(activation_token));
    }
    if (const auto started = start_instant()) {
        // The cast drops fractions, so 4.9 s counts as 4. Without a recorded start instant the
        // grace period is skipped and the window is reopened.
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
            app->clock().monotonic_now() - *started);
        if (elapsed < kSecondStartGrace) {
            log::info(log_target::shell, "second start during startup, start window is on its way");
            return;
        }
    }
    // The window work is handed to the main thread, whichever thread reported the second start.
    // The queued job holds the App weakly and does nothing if it is gone by then.
    app->services.platform.main_thread->post([weak = app->weak_from_this()] {
        if (auto locked = weak.lock()) {
            reopen_start_window(locked);
        }
    });
}

}  // namespace marvolin::desktop
