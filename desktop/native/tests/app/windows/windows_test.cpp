/*
 * Drives the window openers, the window table, the help routing and the show watchdog against a
 * fake window host, then checks the host's recorded calls and the captured log. A window opened
 * through app turns up in host under its label; a failed opening turns up as a log record or, for
 * the wizard, as a returned error. Tests of the pairing and settings windows must start the
 * service first, because without it those openers fall back to the wizard. Where the order of
 * calls matters, a test notes how many calls the host has seen before the step under study and
 * compares only the later ones.
 */
#include "app/windows/windows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../app_fixture.hpp"
#include "app/windows/window_icon.hpp"

namespace marvolin::desktop {
namespace {

using testing::AppFixture;
using Status = DisplayStatus;

class WindowsTest : public AppFixture {
protected:
    // Counts over the whole capture so far, so a test that repeats a step has to subtract an
    // earlier count.
    std::size_t logged(std::string_view message) const { return logs.with_message(message).size(); }
    std::vector<std::string> calls_since(std::size_t from) const {
        // One local copy supplies both iterators, so they belong to the same vector. With 3 calls
        // noted before and 5 now, the result is the calls at index 3 and 4; from must not exceed
        // the current count.
        auto all = host->calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }
    // A failed ASSERT leaves only this helper, not the test that called it, which goes on with the
    // failure recorded.
    void start_service() { ASSERT_TRUE(start_backend(app, config())); }
    // Runs the watchdog's body on its own thread while this thread plays the main loop.
    void run_watchdog(std::string_view label, bool close_requested) {
        auto flag = std::make_shared<std::atomic<bool>>(close_requested);
        WatchedWindow watched{std::string(label), host, fakes.main_thread, sleeper};
        std::atomic<bool> finished{false};
        // The lambda refers to locals of this function, so the thread has to be joined before the
        // function returns.
        std::thread watchdog([&] {
            window_show_watchdog(watched, flag);
            finished = true;
        });
        // Joining straight away would leave tasks posted to the fake main thread unrun, and a
        // watchdog waiting for one would never end. Pumping until finished is set lets both sides
        // make progress.
        while (!finished) {
            fakes.main_thread->run_pending();
            std::this_thread::yield();
        }
        watchdog.join();
    }
};

TEST_F(WindowsTest, WindowTableGivesPagesTitlesSizesAndTheIcon) {
    struct Row {
        std::string_view label;
        std::string title;
        platform::LogicalSize inner;
    };
    for (const auto& row : {Row{"wizard", "Set up Marvolin", {560, 680}},
                            Row{"pair", "Connect a new device", {560, 720}},
                            Row{"settings", "Marvolin settings", {560, 720}}}) {
        auto spec = window_spec(row.label);
        EXPECT_EQ(spec.label, row.label);
        EXPECT_EQ(spec.page, "index.html");
        EXPECT_EQ(spec.title, row.title);
        EXPECT_EQ(spec.inner_size, row.inner);
        EXPECT_EQ(spec.min_inner_size, (platform::LogicalSize{480, 420}));
        // These three are created hidden and become visible when the page, or failing that the
        // watchdog, shows them. The help window below is visible from the start.
        EXPECT_FALSE(spec.visible);
        EXPECT_TRUE(spec.centred);
    }
    auto help = help_window_spec("firewall");
    EXPECT_EQ(help.page, "help/help-en.html?start=firewall");
    EXPECT_EQ(help.title, "Marvolin help");
    EXPECT_EQ(help.inner_size, (platform::LogicalSize{620, 760}));
    EXPECT_EQ(help.min_inner_size, (platform::LogicalSize{420, 420}));
    EXPECT_TRUE(help.visible);

    // The icon: a 64 x 64 PNG with 16 bits per RGBA channel.
    auto icon = window_icon_png();
    // 33 bytes are the 8-byte PNG signature plus the complete 25-byte IHDR chunk, so the fixed
    // offsets below are in range. Width and height are big-endian in bytes 16 to 19 and 20 to 23,
    // which puts 64 in the last byte of each.
    ASSERT_GT(icon.size(), 33u);
    EXPECT_EQ(icon[1], 'P');
    EXPECT_EQ(icon[19], 64);  // width
    EXPECT_EQ(icon[23], 64);  // height
    EXPECT_EQ(icon[24], 16);  // bit depth
    EXPECT_EQ(icon[25], 6);   // RGBA
    EXPECT_EQ(help.icon_png, std::vector<std::uint8_t>(icon.begin(), icon.end()));
}

TEST_F(WindowsTest, GivenHelpTopicIsUsedOnlyWhenWellFormed) {
    // Forty characters is the longest topic accepted; the case with one more letter falls back to
    // "start".
    const std::string longest(40, 'a');
    struct Case {
        std::string given;
        std::string opened;
    };
    // The topic ends up in the page address and, for a window already open, between single quotes
    // in a script. Capitals, spaces, dots, slashes, quotes and the empty string therefore all give
    // "start" instead of being passed on.
    for (const auto& c :
         {Case{"pcnf-firewall", "pcnf-firewall"}, Case{longest, longest}, Case{"Firewall", "start"},
          Case{"disk low", "start"}, Case{"../x", "start"}, Case{"a/b", "start"}, Case{"", "start"},
          Case{longest + "a", "start"}, Case{"x'y", "start"}}) {
        SCOPED_TRACE(c.given);
        (void)host->close("help");
        // With the previous help window closed, each turn builds a new one. An open window would
        // only be moved by script, and its spec would still name the first topic.
        open_help_window(app, c.given);
        EXPECT_EQ(host->window("help")->spec.page, "help/help-en.html?start=" + c.opened);
        // The log grows from turn to turn, so back() picks this turn's record. The node field is
        // captured with its quotation marks.
        EXPECT_EQ(marvolin::testing::LogCapture::field(
                      logs.with_message("opening help window").back(), "node"),
                  "\"" + c.opened + "\"");
    }
}

TEST_F(WindowsTest, HelpWithoutTopicFollowsTheShownStatus) {
    struct Case {
        Status status;
        std::string topic;
    };
    // Known error and warning codes have topics of their own and unknown ones share "pc-warning";
    // states with nothing to explain give "start". The topic is not the code itself: disk_low
    // becomes disk-low.
    const Case cases[] = {
        {{Status::Unpaired{}}, "pc-no-phone"},
        {{Status::Error{"storage", "m"}}, "pc-storage"},
        {{Status::Error{"port", "m"}}, "pc-warning"},
        {{Status::Warning{"firewall", "t"}}, "firewall"},
        {{Status::Warning{"disk_low", "t"}}, "disk-low"},
        {{Status::Warning{"files_failed", "t"}}, "pc-files-failed"},
        {{Status::Warning{"other", "t"}}, "pc-warning"},
        {{Status::Starting{}}, "start"},
        {{Status::Ready{}}, "start"},
        {{Status::Receiving{"Pixel", "a.jpg", 5, {}}}, "start"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(help_topic_for(c.status), c.topic);
    }
    // The shown status counts only when no topic is given, which is why nullopt is passed here.
    app->shown_status.with([](Status& s) { s = Status{Status::Warning{"disk_low", "low"}}; });
    open_help_window(app, std::nullopt);
    EXPECT_EQ(host->window("help")->spec.page, "help/help-en.html?start=disk-low");
}

TEST_F(WindowsTest, OpenHelpWindowMovesTheOpenOneToTheTopicWithoutLogging) {
    open_help_window(app, "start");
    host->minimize("help");
    // Taken after minimize, so that setup call stays out of the comparison.
    const auto before = host->calls().size();
    open_help_window(app, "pc-storage");
    EXPECT_EQ(calls_since(before), (std::vector<std::string>{"script help", "show help",
                                                             "unminimize help", "focus help"}));
    // Setting only the hash moves the loaded page to the topic without building or loading it
    // anew.
    EXPECT_EQ(host->window("help")->scripts,
              (std::vector<std::string>{"location.hash = 'pc-storage'"}));
    EXPECT_EQ(logged("opening help window"), 1u);
}

// Lets the first two openers both find no window, as two openers at the same moment can, and
// counts the event handlers attached.
class RacingHost final : public platform::WindowHost {
public:
    explicit RacingHost(std::shared_ptr<platform::fake::FakeWindowHost> inner)
        : inner_(std::move(inner)) {}

    // Acts as a meeting point for the first two callers. The first raises askers_ to 1 and waits,
    // which releases the mutex; the second raises it to 2 and wakes the first. Later callers skip
    // the wait.
    bool exists(std::string_view label) const override {
        // The answer is read before the wait. Neither opener can create its window until this
        // function returns, so both carry away "not found".
        const bool found = inner_->exists(label);
        std::unique_lock lock(mutex_);
        if (askers_ < 2) {
            ++askers_;
            changed_.notify_all();
            // The time limit keeps a lone opener from hanging the test for good.
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return askers_ >= 2; });
        }
        return found;
    }
    platform::WindowResult<> add_event_handler(std::string_view label,
                                               platform::WindowEventHandler handler) override {
        // Counts before forwarding, so an attempt to attach counts even if the inner host turns it
        // down.
        ++handlers_;
        return inner_->add_event_handler(label, std::move(handler));
    }
    int handlers() const { return handlers_; }

    // From here on calls pass through unchanged, so the race is arranged in exists alone.
    platform::WindowResult<> create(platform::WindowSpec spec) override {
        return inner_->create(std::move(spec));
    }
    platform::WindowResult<bool> is_visible(std::string_view label) const override {
        return inner_->is_visible(label);
    }
    platform::WindowResult<> show(std::string_view label) override { return inner_->show(label); }
    platform::WindowResult<> hide(std::string_view label) override { return inner_->hide(label); }
    platform::WindowResult<> unminimize(std::string_view label) override {
        return inner_->unminimize(label);
    }
    platform::WindowResult<> focus(std::string_view label) override { return inner_->focus(label); }
    platform::WindowResult<> close(std::string_view label) override { return inner_->close(label); }
    platform::WindowResult<> run_script(std::string_view label, std::string script) override {
        return inner_->run_script(label, std::move(script));
    }
    void emit(std::string_view event, const json::Json& payload) override {
        inner_->emit(event, payload);
    }
    void pick_folder(platform::FolderDialog dialog,
                     std::function<void(std::optional<std::string>)> done) override {
        inner_->pick_folder(std::move(dialog), std::move(done));
    }
    void ask(platform::AskDialog dialog, std::function<void(bool)> done) override {
        inner_->ask(std::move(dialog), std::move(done));
    }
    platform::Opener& opener() override { return inner_->opener(); }

private:
    std::shared_ptr<platform::fake::FakeWindowHost> inner_;
    // These are mutable because exists is const in the interface yet has to keep count and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int askers_ = 0;
    // Atomic because both opener threads may attach handlers at the same time.
    std::atomic<int> handlers_{0};
};

// Two openers of one label at the same moment: one window, whose page the loser moves to its
// own topic, no second set of handlers, and no error.
TEST_F(WindowsTest, TwoOpenersAtOnceMakeOneWindowAndNoError) {
    struct Case {
        std::string_view label;
        std::function<void(const AppHandle&, int)> open;
        int handlers;  // what one opening attaches
    };
    // The number passed to open tells the threads apart. Only help uses it, to ask for two
    // different topics, so that the loser's topic can be recognised afterwards.
    const Case cases[] = {
        {"help",
         [](const AppHandle& a, int n) { open_help_window(a, n == 0 ? "firewall" : "disk-low"); },
         0},
        {"wizard", [](const AppHandle& a, int) { ASSERT_TRUE(open_wizard_window(a)); }, 2},
        {"pair", [](const AppHandle& a, int) { open_pairing_window(a); }, 2},
        {"settings", [](const AppHandle& a, int) { open_settings_window(a); }, 2},
    };
    for (const Case& c : cases) {
        // Each case needs its own racing host, since the meeting point works only for the first
        // two calls to exists.
        auto inner = std::make_shared<platform::fake::FakeWindowHost>();
        auto racing = std::make_shared<RacingHost>(inner);
        // The services are copied and only the window host is replaced, so the other fakes are
        // still those of the fixture.
        AppServices services = app->services;
        services.windows = racing;
        auto racing_app = std::make_shared<App>(dir / "data", std::move(services));
        // Without a backend these two openers would open the wizard, and the label check below
        // would fail.
        if (c.label == "pair" || c.label == "settings") {
            ASSERT_TRUE(start_backend(racing_app, config()));
        }
        std::thread first([&] { c.open(racing_app, 0); });
        std::thread second([&] { c.open(racing_app, 1); });
        first.join();
        second.join();

        EXPECT_EQ(inner->labels(), std::vector<std::string>{std::string(c.label)}) << c.label;
        // For a window with handlers this must be 2; a loser that attached its own as well would
        // make it 4.
        EXPECT_EQ(racing->handlers(), c.handlers) << c.label;
        EXPECT_TRUE(shell_warnings().empty()) << c.label;
        if (c.label == "help") {
            const auto help = inner->window("help");
            // Either thread may win, so the expected script follows from the page that was built.
            // If that page starts at firewall, the loser asked for disk-low, and the other way
            // round.
            const bool firewall_first = help->spec.page.ends_with("start=firewall");
            EXPECT_EQ(help->scripts,
                      std::vector<std::string>{firewall_first ? "location.hash = 'disk-low'"
                                                              : "location.hash = 'firewall'"});
        }
        // Takes the backend out and leaves the optional empty, so the server is stopped after
        // with() has returned. For help and wizard no backend was started and running is empty.
        auto running = racing_app->backend.with(
            [](std::optional<Backend>& b) { return std::exchange(b, {}); });
        if (running) {
            server::stop_server(running->server);
        }
    }
}

TEST_F(WindowsTest, HelpNavigationKeepsOwnPagesAndHandsTheRestToTheSystem) {
    open_help_window(app, "start");
    using D = platform::NavigationDecision;
    // A move within the program's own pages stays in the window; the addresses below are refused
    // there and go to the system opener instead.
    EXPECT_EQ(host->navigate("help", "marvolin://localhost/help/help-en.html#firewall"), D::allow);
    EXPECT_EQ(host->navigate("help", "https://example.org/x"), D::refuse);
    EXPECT_EQ(host->navigate("help", "mailto:help@example.org"), D::refuse);
    EXPECT_EQ(host->fake_opener().opened_urls(),
              (std::vector<std::string>{"https://example.org/x", "mailto:help@example.org"}));
    EXPECT_EQ(logged("could not open help link"), 0u);

    // A failing opener does not turn the refusal into a navigation: the window stays on its page
    // and the failure is only logged.
    host->fake_opener().fail_with(IoError{IoKind::other, "no handler", 0});
    EXPECT_EQ(host->navigate("help", "https://example.org/y"), D::refuse);
    EXPECT_EQ(logged("could not open help link"), 1u);
}

TEST_F(WindowsTest, PairingAndSettingsWithoutServiceOpenTheWizard) {
    open_settings_window(app);
    open_pairing_window(app);
    // All three openers lead to the wizard here. The first builds it and the other two find it
    // open, hence one label and one log record.
    open_start_window(app);
    EXPECT_EQ(host->labels(), (std::vector<std::string>{"wizard"}));
    EXPECT_EQ(logged("opening wizard window"), 1u);
    EXPECT_EQ(logged("opening settings window") + logged("opening pairing window"), 0u);
}

TEST_F(WindowsTest, StartWindowIsPairingUntilAPhoneIsPaired) {
    start_service();
    // The running service is what keeps this from opening the wizard; with no phone paired yet,
    // the pairing window comes up.
    open_start_window(app);
    EXPECT_EQ(host->labels(), (std::vector<std::string>{"pair"}));
    EXPECT_EQ(logged("opening pairing window"), 1u);
}

TEST_F(WindowsTest, ExistingWizardIsShownAndFocusedButNotUnminimized) {
    ASSERT_TRUE(open_wizard_window(app));
    host->minimize("wizard");
    const auto before = host->calls().size();
    ASSERT_TRUE(open_wizard_window(app));
    // Unlike help and settings, an open wizard gets no unminimize call, so it is still minimized
    // afterwards.
    EXPECT_EQ(calls_since(before), (std::vector<std::string>{"show wizard", "focus wizard"}));
    EXPECT_TRUE(host->window("wizard")->minimized);
    EXPECT_EQ(logged("opening wizard window"), 1u);
}

TEST_F(WindowsTest, SettingsWindowHidesOnCloseAndComesBackUnminimized) {
    start_service();
    open_settings_window(app);
    ASSERT_TRUE(host->window("settings"));
    // False means the close did not go through: the window is hidden and kept, so the next opening
    // can show it again instead of building it.
    EXPECT_FALSE(host->user_close("settings"));
    ASSERT_TRUE(host->window("settings"));
    EXPECT_FALSE(host->window("settings")->visible);

    host->minimize("settings");
    const auto before = host->calls().size();
    open_settings_window(app);
    EXPECT_EQ(calls_since(before),
              (std::vector<std::string>{"show settings", "unminimize settings", "focus settings"}));
    EXPECT_FALSE(host->window("settings")->minimized);
    EXPECT_EQ(logged("opening settings window"), 1u);
}

TEST_F(WindowsTest, BuildFailuresAreLoggedByTheOpenersAndReturnedByTheWizard) {
    // A prepared failure is used up by the next create. The wizard hands its text to the caller
    // and logs nothing itself.
    host->fail_next_create({platform::WindowErrorKind::bad_icon, "icon broken"});
    auto wizard = open_wizard_window(app);
    ASSERT_FALSE(wizard);
    EXPECT_EQ(wizard.error(), "icon broken");
    EXPECT_TRUE(shell_warnings().empty());

    // The pairing opener has to get past its backend check to reach the failing create.
    start_service();
    host->fail_next_create({platform::WindowErrorKind::failed, "no display"});
    open_pairing_window(app);
    // Set again because the pairing window has used up the previous one.
    host->fail_next_create({platform::WindowErrorKind::failed, "no display"});
    open_help_window(app, "start");
    for (auto message : {"could not open pairing window", "could not open help window"}) {
        auto lines = logs.with_message(message);
        ASSERT_EQ(lines.size(), 1u) << message;
        EXPECT_EQ(lines[0].level, log::Level::error);
        EXPECT_EQ(marvolin::testing::LogCapture::field(lines[0], "error"), "no display");
    }
}

TEST_F(WindowsTest, WatchdogShowsOnlyAHiddenWindowNobodyClosed) {
    struct Case {
        std::string_view name;
        bool visible;
        bool close_requested;
        bool destroyed;
        bool shown_by_watchdog;
    };
    for (const auto& c :
         {Case{"hidden", false, false, false, true}, Case{"visible", true, false, false, false},
          Case{"closed within 3 s", false, true, false, false},
          Case{"destroyed", false, false, true, false}}) {
        SCOPED_TRACE(c.name);
        auto spec = window_spec("pair");
        spec.visible = c.visible;
        // Created directly on the host, since the openers start a watchdog of their own that would
        // interfere with the one under test.
        ASSERT_TRUE(host->create(spec));
        if (c.destroyed) {
            ASSERT_TRUE(host->close("pair"));
        }
        const auto before = host->calls().size();
        // Records from earlier cases remain in the log, so only the difference tells whether this
        // case warned.
        const auto warned = logged("page did not show its window, showing it");
        run_watchdog("pair", c.close_requested);
        const auto calls = calls_since(before);
        const bool shown = std::find(calls.begin(), calls.end(), "show pair") != calls.end();
        EXPECT_EQ(shown, c.shown_by_watchdog);
        EXPECT_EQ(logged("page did not show its window, showing it") - warned,
                  c.shown_by_watchdog ? 1u : 0u);
        (void)host->close("pair");
    }
    // Of the four cases only "hidden" logs this message, so the first record is the one it left.
    auto line = logs.with_message("page did not show its window, showing it").at(0);
    EXPECT_EQ(line.level, log::Level::warn);
    EXPECT_EQ(marvolin::testing::LogCapture::field(line, "window"), "\"pair\"");
}

TEST_F(WindowsTest, NewWindowsAreWatched) {
    ASSERT_TRUE(open_wizard_window(app));
    // The watchdog runs on another thread, so its task may not be posted yet when the opener
    // returns. Nothing runs it until this thread does so below.
    while (fakes.main_thread->pending() == 0) {
        std::this_thread::yield();
    }
    fakes.main_thread->run_pending();
    EXPECT_TRUE(host->window("wizard")->visible);
    EXPECT_EQ(logged("page did not show its window, showing it"), 1u);
    // The sleeper keeps the delays it was asked for, so the wait can be checked by its value
    // instead of by a clock.
    EXPECT_EQ(sleeper->requested().front(), kShowWatchdogDelay);
}

}  // namespace
}  // namespace marvolin::desktop
