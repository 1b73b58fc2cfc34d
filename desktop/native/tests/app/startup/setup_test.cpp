/*
 * Runs the application's setup step and the tray, menu and second-start handlers against recording
 * fakes. setup_app gets an App and its services; the tests then read what came of it from the
 * journal of hooks, the "opening" log lines, the tray's stored spec and the App's own state.
 * SetupStarts puts many kinds of start through one helper, each on a fresh App, while journal and
 * log keep growing over a test, so the helper compares the new entries alone. The handler tests
 * mostly run without a service, where the wizard stands in for the pairing and settings windows.
 */
#include "app/startup/setup.hpp"

#include <gtest/gtest.h>

#include <list>

#include "app/startup/start_instant.hpp"
#include "app/status/status_presentation.hpp"
#include "app/status/tray_icon.hpp"
#include "setup_fixture.hpp"
#include "support/atomic_file.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::testing {
namespace {

using platform::TrayButton;
using platform::TrayEvent;
using Kind = platform::TrayEvent::Kind;

// Shortcuts for arranging a start on the fixture's own App and for reading the log afterwards.
class Setup : public SetupFixture {
protected:
    void test_mode() { fakes.environment->set("MARVOLIN_E2E", "1"); }
    void unreadable_config() {
        std::filesystem::create_directories(dir / "data");
        marvolin::testing::write_file(config_path(dir / "data"), "{not json");
    }
    Result<void, std::string> run_setup() { return setup_app(app, services); }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : logs.records()) {
            if (r.target == "marvolin_desktop_lib") {
                out.push_back(r.message);
            }
        }
        return out;
    }
    bool logged(std::string_view message) const { return !logs.with_message(message).empty(); }
};

// The handle kept in the App is checked as well as the spec.
TEST_F(Setup, BuildsTheTrayWithStartingPictureTooltipMenuAndKeepsTheHandles) {
    ASSERT_TRUE(run_setup());
    const auto spec = tray->spec();
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->id, "main");
    EXPECT_EQ(spec->tooltip, "Marvolin");
    EXPECT_EQ(spec->image, tray_icon_image(DisplayStatus{DisplayStatus::Starting{}}, 0));
    EXPECT_EQ(spec->status_entry_id, "status");
    EXPECT_EQ(spec->menu, tray_menu(ui_language(), false));
    EXPECT_TRUE(app->tray.with([](auto& t) { return t.has_value(); }));
}

// The empty journal shows that the tray comes before the loops: a failure there leaves nothing
// started.
TEST_F(Setup, ATrayFailureEndsSetupWithItsError) {
    tray->fail_with("no menu");
    auto result = run_setup();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no menu");
    EXPECT_TRUE(journal().empty());
}

// One start of the setup step on a fresh App: what the settings are, how the program was started,
// and what came of it.
struct Start {
    const char* name;
    bool test = false;
    // "fails" writes valid settings but a broken device list, so setup gets past reading the
    // settings and the service start is what goes wrong.
    enum Config { missing, unreadable, present, fails } config = missing;
    // Left empty, it stands for the program path alone, as in a start by hand.
    std::vector<std::string> args = {};
    bool marker = false;
    // Journal and openings are compared whole, so an unexpected extra call fails the case too; the
    // logged lines need only be among those seen.
    std::vector<std::string> journal = {};
    std::vector<std::string> openings = {};
    std::vector<std::string> logged = {};
};

constexpr const char* kProgram = "/opt/marvolin/marvolin-desktop";
const std::vector<std::string> kLoops = {"firewall loop", "update loop"};
// The marker is asked for after the loops, and just in starts that have readable settings and no
// autostart argument.
const std::vector<std::string> kLoopsAndMarker = {"firewall loop", "update loop", "marker"};

class SetupStarts : public Setup {
protected:
    // Runs C's start on a fresh App, checks what every start must show, and hands the App over
    // for the checks of its outcome.
    std::shared_ptr<App> start(const Start& c) {
        // Kept in the fixture and not in this function, because the App handed back goes on using
        // the folder.
        marvolin::testing::TempDir& data = folders_.emplace_back();
        AppServices s = app->services;
        // A window host of its own, so a window opened in an earlier case is not found again and
        // merely brought forward, which would leave no "opening" line.
        s.windows = std::make_shared<platform::fake::FakeWindowHost>();
        auto fresh = std::make_shared<App>(data.path() / "data", s);
        std::filesystem::create_directories(fresh->data_dir);
        if (c.config == Start::unreadable) {
            marvolin::testing::write_file(config_path(fresh->data_dir), "{not json");
        } else if (c.config != Start::missing) {
            // The target folder lies beside the data folder, not in it. This also covers "fails",
            // which needs good settings before the device list is broken.
            EXPECT_TRUE(save_config(config_path(fresh->data_dir),
                                    Config{data.path() / "target", "Test PC", 0}));
            if (c.config == Start::fails) {
                marvolin::testing::write_file(fresh->data_dir / "paired_devices.json", "[");
            }
        }
        if (c.test) {
            test_mode();
        } else {
            // The environment is shared by the Apps of a test; without this a later case would
            // still be in test mode.
            fakes.environment->unset("MARVOLIN_E2E");
        }
        auto svc = make_services();
        svc->args = c.args.empty() ? std::vector<std::string>{kProgram} : c.args;
        fresh_marker = c.marker;
        // Log and journal still hold the entries of earlier cases; the sizes mark where this
        // start's begin.
        const auto before_log = logs.records().size();
        const auto before_journal = journal().size();

        // Setup succeeds in each table here, also when the service cannot start: that failure is
        // shown as a status and does not end the program.
        EXPECT_TRUE(setup_app(fresh, svc));

        const auto all = journal();
        EXPECT_EQ(std::vector<std::string>(all.begin() + before_journal, all.end()), c.journal);
        std::vector<std::string> opened;
        std::vector<std::string> seen;
        const auto records = logs.records();
        for (auto i = before_log; i < records.size(); ++i) {
            if (records[i].message.starts_with("opening ")) {
                opened.push_back(records[i].message);
            }
            seen.push_back(records[i].message);
        }
        EXPECT_EQ(opened, c.openings);
        for (const auto& line : c.logged) {
            EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
        }
        return fresh;
    }

    static bool has_payload(const App& a) {
        return std::filesystem::exists(a.data_dir / "pair-payload.json");
    }

    // Takes the backend out under the lock and stops the server after the lock is released. An App
    // without a backend is left as it is.
    static void stop(App& a) {
        auto old = a.backend.with([](std::optional<Backend>& b) { return std::exchange(b, {}); });
        if (old) {
            server::stop_server(old->server);
        }
    }

private:
    // A list leaves its elements where they are when another is added, and it keeps the folders
    // until the fixture ends.
    std::list<marvolin::testing::TempDir> folders_;
};

// Missing and unreadable settings differ in test mode: without a file no window opens and a line
// says what is needed, while an unreadable file still brings up the wizard. In both, test mode
// starts no loops. Autostart changes nothing here, since the program cannot do its work before the
// wizard is through.
TEST_F(SetupStarts, WithoutUsableSettingsTheWizardOpensAndNoServiceRuns) {
    const std::vector<Start> cases = {
        {.name = "missing", .journal = kLoops, .openings = {"opening wizard window"}},
        {.name = "missing, autostart",
         .args = {kProgram, "--autostart"},
         .journal = kLoops,
         .openings = {"opening wizard window"}},
        {.name = "unreadable",
         .config = Start::unreadable,
         .journal = kLoops,
         .openings = {"opening wizard window"},
         .logged = {"config unreadable, restarting wizard"}},
        {.name = "test, missing",
         .test = true,
         .logged = {"e2e mode needs a config.json in the data dir"}},
        {.name = "test, unreadable",
         .test = true,
         .config = Start::unreadable,
         .openings = {"opening wizard window"},
         .logged = {"config unreadable, restarting wizard"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = start(c);
        // An opened window alone would not show that the service stayed off, so this is checked
        // separately, along with the pairing file that needs one.
        EXPECT_FALSE(with_running_backend(*fresh).has_value());
        EXPECT_FALSE(has_payload(*fresh));
        if (c.config == Start::unreadable) {
            // The wizard starts over without touching the unreadable file.
            EXPECT_EQ(marvolin::testing::read_file(config_path(fresh->data_dir)), "{not json");
        }
    }
}

// What keeps the pairing window away is the exact argument "--autostart" or a fresh marker.
// "--autostart=1" is a start by hand like the plain one. With autostart the marker is not even
// asked for, as the journal without "marker" shows; with a marker it is asked for and its answer
// suppresses the window.
TEST_F(SetupStarts, WithSettingsTheServiceRunsAndTheStartKindDecidesTheFirstWindow) {
    const std::vector<Start> cases = {
        {.name = "present",
         .config = Start::present,
         .journal = kLoopsAndMarker,
         .openings = {"opening pairing window"}},
        {.name = "present, autostart",
         .config = Start::present,
         .args = {kProgram, "--autostart"},
         .journal = kLoops},
        {.name = "present, near-autostart",
         .config = Start::present,
         .args = {kProgram, "--autostart=1"},
         .journal = kLoopsAndMarker,
         .openings = {"opening pairing window"}},
        {.name = "present, marker",
         .config = Start::present,
         .marker = true,
         .journal = kLoopsAndMarker},
        {.name = "test, present",
         .test = true,
         .config = Start::present,
         .logged = {"e2e: pair payload written"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = start(c);
        EXPECT_TRUE(with_running_backend(*fresh).has_value());
        // The payload file belongs to test mode: a normal start with the same settings must not
        // leave one behind.
        EXPECT_EQ(has_payload(*fresh), c.test);
        // Each case has started a real server, which has to end before the next case begins.
        stop(*fresh);
    }
}

// In a normal start the loops run and a window still opens although the service failed. In test
// mode neither happens and the missing payload gets its own line.
TEST_F(SetupStarts, AFailedStartShowsItsErrorAndNoServiceRuns) {
    const std::vector<Start> cases = {
        // Without a service the pairing window's opener brings up the wizard.
        {.name = "start fails",
         .config = Start::fails,
         .journal = kLoopsAndMarker,
         .openings = {"opening wizard window"},
         .logged = {"backend start failed"}},
        {.name = "test, start fails",
         .test = true,
         .config = Start::fails,
         .logged = {"backend start failed", "e2e: no pairing payload"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = start(c);
        EXPECT_FALSE(with_running_backend(*fresh).has_value());
        EXPECT_FALSE(has_payload(*fresh));
        // Copies the status out under its lock, so the pointer taken from it below stays valid.
        const auto shown = fresh->shown_status.with([](DisplayStatus& d) { return d; });
        const auto* error = std::get_if<DisplayStatus::Error>(&shown.state);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, "server_start");
        EXPECT_TRUE(error->message.starts_with("Server could not start: "));
        // The same text is kept in two places, the status on show and the App's start error, and
        // they must agree.
        EXPECT_EQ(fresh->start_error.with([](auto& e) { return e; }), error->message);
        if (c.test) {
            const auto lines = logs.with_message("e2e: no pairing payload");
            // The last such line is the one this start wrote, since the log covers the earlier
            // case as well.
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(marvolin::testing::LogCapture::field(lines.back(), "other"),
                      ui_text("error.not_running"));
        }
    }
}

// Unlike the table of starts, which asks merely whether the file exists, this reads its content.
// The name comes from the settings and the token from the running service.
TEST_F(Setup, ThePairingFileHoldsTheLiveTokenWithoutNewline) {
    test_mode();
    write_config(config());
    ASSERT_TRUE(run_setup());
    const auto text = marvolin::testing::read_file(dir / "data" / "pair-payload.json");
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    const auto payload = nlohmann::json::parse(text);
    EXPECT_EQ(payload.at("name"), "Test PC");
    EXPECT_FALSE(payload.at("token").get<std::string>().empty());
    const auto lines = logs.with_message("e2e: pair payload written");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(marvolin::testing::LogCapture::field(lines[0], "path"),
              (dir / "data" / "pair-payload.json").string());
}

// In a package the store thread takes the place of the update loop. The activation kind has the
// effect of "--autostart": no window opens and the marker is not asked for, though the arguments
// hold just the program path.
TEST_F(Setup, PackagedStartsTheStoreThreadAfterItsLineAndSkipsAStartupTaskWindow) {
    write_config(config());
    AppServices s = app->services;
    s.platform.package = std::make_shared<platform::fake::FakePackageIdentity>(true);
    // Whether the program is packaged comes from the App's services, so a second App on the same
    // folder is made with that one part exchanged.
    auto packaged = std::make_shared<App>(dir / "data", s);
    services->activation_kind = [] { return std::optional<std::uint32_t>(1020); };
    ASSERT_TRUE(setup_app(packaged, services));
    EXPECT_EQ(journal(), (std::vector<std::string>{"firewall loop", "store thread"}));
    EXPECT_TRUE(logged("running from an MSIX package: updates come from the Store"));
    EXPECT_TRUE(openings().empty());
    // The flag reaches the menu too, where it changes the update entry.
    EXPECT_EQ(tray->spec()->menu, tray_menu(ui_language(), true));
    auto old =
        packaged->backend.with([](std::optional<Backend>& b) { return std::exchange(b, {}); });
    server::stop_server(old->server);
}

// Both answers end in exit 0 and setup reports success; agreeing additionally opens the download
// page. As the recorded exit returns, the missing tray spec also shows that setup stops by itself
// after asking for the exit.
TEST_F(Setup, AMissingWebRuntimeAsksThenExitsWithZeroBeforeAnyTray) {
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        auto svc = make_services();
        std::string caption;
        svc->web_runtime_version = [] {
            return Result<std::string, std::string>(fail(std::string("gone")));
        };
        svc->ask_missing_runtime = [&](std::string_view, std::string_view c) {
            caption = c;
            return ok;
        };
        // The opener is shared by both rounds, so the difference is what this round opened: 0
        // after a refusal, 1 after agreement.
        const auto opened_before = host->fake_opener().opened_urls().size();
        ASSERT_TRUE(setup_app(app, svc));
        EXPECT_EQ(caption, "Marvolin");
        EXPECT_FALSE(tray->spec());
        EXPECT_EQ(journal().back(), "exit 0");
        EXPECT_EQ(host->fake_opener().opened_urls().size() - opened_before, ok ? 1u : 0u);
        if (ok) {
            EXPECT_TRUE(
                host->fake_opener().opened_urls().back().ends_with("/fwlink/p/?LinkId=2124703"));
        }
    }
    // One line in each round, whatever the answer.
    EXPECT_EQ(logs.with_message("WebView2 runtime missing").size(), 2u);
}

// The entries are compared in order, including the empty ones between the groups. The English list
// is the unpackaged menu and is checked whole; the German one is the packaged menu, checked by
// position, where index 8 is the update entry with its Store text.
TEST(TrayMenu, ElevenEntriesInEnglishAndGerman) {
    auto env = std::make_shared<platform::fake::FakeEnvironment>();
    UiLanguage english(env, std::make_shared<platform::fake::FakePreferredLanguages>(
                                std::vector<std::string>{"en-GB"}));
    UiLanguage german(env, std::make_shared<platform::fake::FakePreferredLanguages>(
                               std::vector<std::string>{"de-DE"}));
    using E = platform::TrayMenuEntry;
    const std::vector<E> en = {
        {"status", "Starting …", false},
        {},
        {"open", "Open folder", true},
        {"pair", "Connect a new device…", true},
        {"settings", "Settings…", true},
        {"help", "Help…", true},
        {},
        {"version", "Version 1.0.12", false},
        {"update", "Check for updates", true},
        {},
        {"quit", "Quit", true},
    };
    EXPECT_EQ(tray_menu(english, false), en);
    const auto de = tray_menu(german, true);
    ASSERT_EQ(de.size(), 11u);
    EXPECT_EQ(de[0].text, "Starte …");
    EXPECT_EQ(de[2].text, "Ordner öffnen");
    EXPECT_EQ(de[8].text, "Updates über den Microsoft Store");
    EXPECT_EQ(de[10].text, "Beenden");
}

class TrayHandlers : public Setup {};

// A single click acts on its release, the third value of the event, so pressing and releasing
// opens one window and not two. A double click acts with that value false. The other buttons and
// pure pointer movement do nothing.
TEST_F(TrayHandlers, OnlyALeftReleaseOrLeftDoubleClickActs) {
    struct Case {
        TrayEvent event;
        bool acts;
    };
    const std::vector<Case> cases = {
        {{Kind::click, TrayButton::left, true}, true},
        {{Kind::click, TrayButton::left, false}, false},
        {{Kind::click, TrayButton::right, true}, false},
        {{Kind::click, TrayButton::middle, true}, false},
        {{Kind::double_click, TrayButton::left, false}, true},
        {{Kind::double_click, TrayButton::right, false}, false},
        {{Kind::enter, TrayButton::left, false}, false},
        {{Kind::move, TrayButton::left, false}, false},
        {{Kind::leave, TrayButton::left, false}, false},
    };
    for (const auto& c : cases) {
        // An opener either creates its window or brings the existing one forward.
        const auto before = host->calls().size();
        on_tray_click(app, c.event);
        EXPECT_EQ(host->calls().size() > before, c.acts)
            << static_cast<int>(c.event.kind) << " " << static_cast<int>(c.event.button);
    }
    // Without a service the pairing window's opener brings up the wizard, once.
    EXPECT_EQ(openings(), std::vector<std::string>{"opening wizard window"});
}

// One listed device and a running service are enough to turn the click from pairing to settings.
TEST_F(TrayHandlers, AClickWithAPairedPhoneOpensSettings) {
    write_config(config());
    write_devices(R"([{"fingerprint": "a", "display_name": "Pixel", "folder_name": "Pixel",
                       "paired_at": "2026-01-01T00:00:00Z"}])");
    ASSERT_TRUE(start_backend(app, config()));
    on_tray_click(app, {Kind::click, TrayButton::left, true});
    EXPECT_EQ(openings(), std::vector<std::string>{"opening settings window"});
}

// Goes through the ids in one App, so "pair" finds the wizard that "settings" has opened and adds
// no second line. "version", "status" and the unknown id leave no trace, and "quit" goes through
// the exit hook.
TEST_F(TrayHandlers, MenuChoices) {
    for (const auto* id :
         {"settings", "pair", "help", "update", "version", "status", "bogus", "quit"}) {
        on_tray_menu(app, *services, id);
    }
    // Without a service settings and pairing both bring up the one wizard.
    EXPECT_EQ(openings(),
              (std::vector<std::string>{"opening wizard window", "opening help window"}));
    EXPECT_EQ(journal(), (std::vector<std::string>{"update check", "exit 0"}));
}

// The user sees the same text that is logged, under the menu entry's own label as title.
TEST_F(TrayHandlers, AFolderThatDoesNotOpenIsLoggedAndNotified) {
    folder_error = "Settings are missing.";
    on_tray_menu(app, *services, "open");
    const auto lines = logs.with_message("open folder failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
    EXPECT_EQ(marvolin::testing::LogCapture::field(lines[0], "error"), "Settings are missing.");
    EXPECT_EQ(notifications->shown(), (std::vector<platform::fake::Notification>{
                                          {ui_text("menu.open"), "Settings are missing."}}));
}

// The services passed are the ordinary ones; being packaged is read from the App. The empty
// journal shows that the Store page replaces the program's own update check.
TEST_F(TrayHandlers, PackagedUpdateOpensTheStorePageAndLogsAFailure) {
    AppServices s = app->services;
    s.platform.package = std::make_shared<platform::fake::FakePackageIdentity>(true);
    auto packaged = std::make_shared<App>(dir / "data", s);
    on_tray_menu(packaged, *services, "update");
    ASSERT_FALSE(host->fake_opener().opened_urls().empty());
    EXPECT_TRUE(
        host->fake_opener().opened_urls().back().starts_with("ms-windows-store://pdp/?productid="));
    EXPECT_TRUE(journal().empty());
}

// The age is cut to whole seconds: 7900 ms counts as 7 and is still start-up, 8000 ms counts as 8
// and opens a window. The opening is posted to the main thread, so nothing shows before the
// pending job is run.
TEST_F(TrayHandlers, ASecondStartBefore8WholeSecondsOnlyLogs) {
    store_start_instant(fakes.clock->monotonic_now());
    const auto started = *start_instant();
    // The instant is stored once per process: measure from it.
    const auto at = [&](std::chrono::milliseconds since) {
        const auto now = fakes.clock->monotonic_now();
        // Moves the clock to a set distance from the start, whatever it reads now. From 7900 ms to
        // 8000 ms this advances by 100 ms.
        fakes.clock->advance(started + since - now);
    };
    at(7900ms);
    on_second_instance(app);
    EXPECT_EQ(logs.with_message("second start during startup, start window is on its way").size(),
              1u);
    // No job posted means that no window will follow later either.
    EXPECT_EQ(fakes.main_thread->pending(), 0u);
    at(8000ms);
    on_second_instance(app);
    // Counted before running: the window it opens starts a watchdog that posts a job of its own.
    EXPECT_EQ(fakes.main_thread->pending(), 1u);
    fakes.main_thread->run_pending();
    // Without a service the pairing window's opener brings up the wizard.
    EXPECT_EQ(openings(), std::vector<std::string>{"opening wizard window"});
}

// A token is passed on even when the second start itself only logs.
TEST_F(TrayHandlers, TokensOfASecondStartAndOfTheTrayHostReachTheWindowHost) {
    ASSERT_TRUE(setup_app(app, services));
    const auto tokens = [&] {
        std::vector<std::string> out;
        for (const auto& call : host->calls()) {
            if (call.starts_with("activation token ")) {
                out.push_back(call);
            }
        }
        return out;
    };
    // During start-up too: the first window is still on its way.
    on_second_instance(app, "launcher-1_TIME42");
    on_second_instance(app);
    // The tray host delivers its token through the callback that setup placed in the spec.
    tray->spec()->on_activation_token("host-token");
    // Two entries for three calls: the second start without a token passes nothing on.
    EXPECT_EQ(tokens(), (std::vector<std::string>{"activation token launcher-1_TIME42",
                                                  "activation token host-token"}));
}

}  // namespace
}  // namespace marvolin::desktop::testing
