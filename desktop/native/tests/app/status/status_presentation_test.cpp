#include "app/status/status_presentation.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "../app_fixture.hpp"
#include "support/watch.hpp"

namespace marvolin::desktop {
namespace {

using platform::fake::Notification;
using testing::AppFixture;
using namespace std::chrono_literals;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

DisplayStatus starting() {
    return DisplayStatus{DisplayStatus::Starting{}};
}
DisplayStatus ready() {
    return DisplayStatus{DisplayStatus::Ready{}};
}
DisplayStatus unpaired() {
    return DisplayStatus{DisplayStatus::Unpaired{}};
}
DisplayStatus warning(std::string kind, std::string text) {
    return DisplayStatus{DisplayStatus::Warning{std::move(kind), std::move(text)}};
}
DisplayStatus receiving(std::string device, std::uint8_t percent,
                        std::optional<QueueProgress> queue = std::nullopt) {
    return DisplayStatus{DisplayStatus::Receiving{std::move(device), "a.jpg", percent, queue}};
}

constexpr std::string_view kOnePhone = R"json([
  {"fingerprint": "fp1", "display_name": "Jo's Pixel", "folder_name": "Jo_s Pixel",
   "paired_at": "2026-01-01T00:00:00Z"}])json";

// A service state placed in App by hand, without the tasks a start spawns, so that only the
// test evaluates.
class StatusFixture : public AppFixture {
protected:
    void install(std::string_view devices = kOnePhone, bool listening = true) {
        write_devices(devices);
        auto opened = service::open_core_state(dir / "data", config());
        ASSERT_TRUE(opened);
        state = *opened;
        app->backend.with([&](std::optional<Backend>& b) {
            b = Backend{nullptr,
                        server::ServerHandle{{}, std::make_shared<watch::Sender<bool>>(false)},
                        state};
        });
        if (listening) {
            state->status.set_listening_port(8737);
        }
        volumes->set(dir / "target", platform::VolumeSpace{100 * kGiB, 500 * kGiB, 4096});
    }
    void set_free(std::uint64_t available) {
        volumes->set(dir / "target", platform::VolumeSpace{available, 500 * kGiB, 4096});
    }
    void receive(std::string_view device = "Jo_s Pixel", std::uint8_t percent = 40) {
        state->status.update_transfer_progress("u1", std::string(device), "a.jpg", percent,
                                               std::nullopt);
        handle_core_status(*app);
    }
    void finish_transfer() { state->status.remove_transfer("u1"); }
    std::string target_text() const { return (dir / "target").string(); }
    RunTracker tracker() {
        return app->run_tracker.with([](RunTracker& t) { return t; });
    }
    DisplayStatus evaluate() {
        handle_core_status(*app);
        return shown();
    }

    std::shared_ptr<service::CoreState> state;
};

class CoreStatusRules : public StatusFixture {};

TEST_F(CoreStatusRules, WithoutAServiceStartingOrTheStartError) {
    EXPECT_EQ(evaluate(), starting());
    app->start_error.with([](std::optional<std::string>& e) { e = "Server could not start: x"; });
    EXPECT_EQ(evaluate(),
              (DisplayStatus{DisplayStatus::Error{"server_start", "Server could not start: x"}}));
}

TEST_F(CoreStatusRules, EachReadyRuleInTurn) {
    install();
    struct Row {
        const char* name;
        std::function<void()> arrange;
        DisplayStatus expected;
    };
    const std::vector<Row> rows = {
        {"ready", [] {}, ready()},
        {"disk low, 4.3 GiB", [&] { set_free(4 * kGiB + 322122548); },
         warning("disk_low", "Low disk space at the target: only 4.3 GB free")},
        {"disk exactly 5 GiB", [&] { set_free(5 * kGiB); }, ready()},
        {"disk one byte under 5 GiB", [&] { set_free(5 * kGiB - 1); },
         warning("disk_low", "Low disk space at the target: only 5.0 GB free")},
        {"free space unknown", [&] { volumes->set(dir / "target", fail(IoError::other("x"))); },
         ready()},
        {"one failed file",
         [&] { app->run_tracker.with([](RunTracker& t) { t.last_failed = 1; }); },
         warning("files_failed", "1 file could not be backed up \u2013 it will retry next run")},
        {"failed files beat low disk",
         [&] {
             set_free(1 * kGiB);
             app->run_tracker.with([](RunTracker& t) { t.last_failed = 3; });
         },
         warning("files_failed", "3 files could not be backed up \u2013 they will retry next run")},
        {"firewall blocked",
         [&] { app->firewall.with([](FirewallState& f) { f = FirewallState::blocked; }); },
         warning("firewall", "Windows Firewall is blocking incoming connections")},
    };
    for (const auto& row : rows) {
        row.arrange();
        EXPECT_EQ(to_json(evaluate()), to_json(row.expected)) << row.name;
    }
}

// Free-space queries about one folder hang, as on a dead network drive, until released; other
// folders are answered at once.
class HangingVolumes final : public platform::Volumes {
public:
    HangingVolumes(std::shared_ptr<const platform::Volumes> answers, std::filesystem::path dead)
        : answers_(std::move(answers)), dead_(std::move(dead)) {}

    Result<platform::VolumeSpace> volume_free_space(
        const std::filesystem::path& path) const override {
        auto answer = answers_->volume_free_space(path);
        if (path == dead_) {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        return answer;
    }
    bool wait_hanging() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return waiting_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::shared_ptr<const platform::Volumes> answers_;
    std::filesystem::path dead_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int waiting_ = 0;
    bool released_ = false;
};

// An evaluation stuck in the free-space query of a dead target holds up neither a start that
// moves to another target nor the evaluations after it; and what it saw, older than the start's
// look, is not shown once it comes back.
TEST_F(CoreStatusRules, AHangingFreeSpaceQueryHoldsUpNothingElseAndItsOldLookLoses) {
    auto hanging = std::make_shared<HangingVolumes>(volumes, dir / "target");
    AppServices services = app->services;
    services.volumes = hanging;
    app = std::make_shared<App>(dir / "data", std::move(services));
    install();
    set_free(1 * kGiB);
    volumes->set(dir / "target2", platform::VolumeSpace{100 * kGiB, 500 * kGiB, 4096});
    state.reset();

    auto stuck = std::async(std::launch::async, [this] { handle_core_status(*app); });
    ASSERT_TRUE(hanging->wait_hanging()) << "the evaluation never asked about the target";

    auto started = std::async(std::launch::async, [this] {
        return start_backend(app, Config{dir / "target2", "Test PC", 0});
    });
    const bool start_returned = started.wait_for(10s) == std::future_status::ready;
    auto evaluated = std::async(std::launch::async, [this] { handle_core_status(*app); });
    const bool evaluation_returned = evaluated.wait_for(10s) == std::future_status::ready;
    hanging->release();
    EXPECT_TRUE(start_returned) << "the start waited on the hanging query";
    EXPECT_TRUE(evaluation_returned) << "an evaluation waited on the hanging query";
    EXPECT_TRUE(started.get());
    stuck.get();
    evaluated.get();

    EXPECT_EQ(to_json(shown()), to_json(ready()));
    EXPECT_EQ(events->named("status").back(), to_json(ready()));
}

TEST_F(CoreStatusRules, FirewallBeatsUnpairedAndUnpairedBeatsFailures) {
    install("[]");
    app->run_tracker.with([](RunTracker& t) { t.last_failed = 2; });
    EXPECT_EQ(evaluate(), unpaired());
    app->firewall.with([](FirewallState& f) { f = FirewallState::blocked; });
    EXPECT_EQ(std::get<DisplayStatus::Warning>(evaluate().state).kind, "firewall");
}

TEST_F(CoreStatusRules, NoPortYetIsStarting) {
    install(kOnePhone, false);
    EXPECT_EQ(evaluate(), starting());
}

TEST_F(CoreStatusRules, AStorageErrorIsLoggedWithTheCoreTextAndShownWithTheTargetFolder) {
    install();
    state->status.set_status_error("target folder not available: /x: gone");
    EXPECT_EQ(evaluate(), (DisplayStatus{DisplayStatus::Error{
                              "storage", "Target folder not reachable (" + target_text() +
                                             "). Is the drive connected?"}}));
    const auto warnings = logs.with_message("server reports a storage error");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::warn);
    EXPECT_EQ(marvolin::testing::LogCapture::field(warnings[0], "detail"),
              "target folder not available: /x: gone");
}

TEST_F(CoreStatusRules, ReceivingOpensARunOnceAndNotifiesWithThePhonesFolder) {
    install();
    app->run_tracker.with([](RunTracker& t) { t.last_failed = 4; });
    receive("Jo_s Pixel", 10);
    receive("Jo_s Pixel", 60);
    EXPECT_EQ(shown(), receiving("Jo_s Pixel", 60));
    const auto shown_notes = notifications->shown();
    ASSERT_EQ(shown_notes.size(), 1u);
    EXPECT_EQ(shown_notes[0].title, "Marvolin is backing up");
    EXPECT_EQ(shown_notes[0].body,
              "\u201cJo_s Pixel\u201d \u2192 " + target_text() + "/Jo_s Pixel");
    const auto t = tracker();
    EXPECT_TRUE(t.notified);
    EXPECT_EQ(t.last_failed, 0u);
    EXPECT_EQ(t.current_device, "Jo_s Pixel");
}

TEST_F(CoreStatusRules, APhoneNamedByNoPairedFolderIsNotifiedWithTheTargetFolder) {
    install();
    receive("Jo's Pixel");
    ASSERT_EQ(notifications->shown().size(), 1u);
    EXPECT_EQ(notifications->shown()[0].body, "\u201cJo's Pixel\u201d \u2192 " + target_text());
}

TEST_F(CoreStatusRules, ReadyWithinFourWholeSecondsOfActivityKeepsShowingTheTransfer) {
    install();
    receive("Jo_s Pixel", 100);
    finish_transfer();
    fakes.clock->advance(4999ms);
    EXPECT_EQ(evaluate(), receiving("Jo_s Pixel", 100));
    fakes.clock->advance(1ms);
    EXPECT_EQ(evaluate(), ready());
}

TEST(StatusText, EtaSuffixes) {
    const std::vector<std::pair<std::optional<std::uint64_t>, std::string>> rows = {
        {std::nullopt, ""},
        {59, " \u00b7 under a minute left"},
        {60, " \u00b7 about 1 min left"},
        {89, " \u00b7 about 1 min left"},
        {90, " \u00b7 about 2 min left"},
        {3599, " \u00b7 about 60 min left"},
        {3600, " \u00b7 about 1 h 0 min left"},
        {7190, " \u00b7 about 1 h 60 min left"},
    };
    for (const auto& [secs, text] : rows) {
        EXPECT_EQ(eta_text(secs), text) << (secs ? *secs : 0);
    }
}

TEST(StatusText, QueueOfTwoOrMoreShowsThePositionInsteadOfThePercent) {
    EXPECT_EQ(status_text(receiving("Pixel", 42, QueueProgress{1, 1, 10, 5})),
              "Receiving from Pixel \u2026 42 %");
    EXPECT_EQ(status_text(receiving("Pixel", 42, QueueProgress{1, 2, 10, 90})),
              "Receiving from Pixel \u00b7 1 of 2 \u00b7 about 2 min left");
    EXPECT_EQ(status_text(DisplayStatus{DisplayStatus::Error{"storage", "boom"}}), "Error: boom");
    EXPECT_EQ(status_text(starting()), "Starting \u2026");
}

TEST(StatusText, FreeGibHaveOneDecimal) {
    EXPECT_EQ(gib_text(4.3), "4.3");
    EXPECT_EQ(gib_text(4.99), "5.0");
    EXPECT_EQ(gib_text(0.0), "0.0");
}

TEST(StatusJson, KeysInOrderAndAbsentOptionalsLeftOut) {
    EXPECT_EQ(to_json(starting()).dump(), R"({"state":"starting"})");
    EXPECT_EQ(to_json(receiving("P", 7)).dump(),
              R"({"state":"receiving","device":"P","file":"a.jpg","percent":7})");
    EXPECT_EQ(
        to_json(receiving("P", 7, QueueProgress{2, 5, 100, std::nullopt})).dump(),
        R"({"state":"receiving","device":"P","file":"a.jpg","percent":7,"queue":{"index":2,"total":5,"bytes_left":100}})");
    EXPECT_EQ(to_json(warning("disk_low", "t")).dump(),
              R"({"state":"warning","kind":"disk_low","text":"t"})");
    EXPECT_EQ(to_json(DisplayStatus{DisplayStatus::Error{"storage", "m"}}).dump(),
              R"({"state":"error","kind":"storage","message":"m"})");
    EXPECT_EQ(to_json(LastRun{"P", 3, "/t/P", 1700000000123}).dump(),
              R"({"device":"P","count":3,"path":"/t/P","finished_at_ms":1700000000123})");
}

class ApplyStatus : public StatusFixture {
protected:
    void add_tray() {
        app->tray.with([&](std::optional<platform::TrayHandles>& t) {
            t = platform::TrayHandles{icon, item};
        });
    }
    std::shared_ptr<platform::fake::FakeTrayIcon> icon =
        std::make_shared<platform::fake::FakeTrayIcon>();
    std::shared_ptr<platform::fake::FakeTrayMenuItem> item =
        std::make_shared<platform::fake::FakeTrayMenuItem>();
};

TEST_F(ApplyStatus, ANewTextReachesLogTrayAndPagesAndTheSameStatusAgainDoesNothing) {
    add_tray();
    apply_status(*app, ready());
    apply_status(*app, ready());

    EXPECT_EQ(events->named("status"), std::vector<nlohmann::ordered_json>{to_json(ready())});
    const auto display = logs.with_message("display");
    ASSERT_EQ(display.size(), 1u);
    EXPECT_EQ(display[0].level, log::Level::info);
    EXPECT_EQ(marvolin::testing::LogCapture::field(display[0], "text"), "\"Ready\"");
    EXPECT_EQ(fakes.main_thread->run_pending(), 1u);
    EXPECT_EQ(item->texts(), std::vector<std::string>{"Ready"});
    EXPECT_EQ(icon->tooltips(), std::vector<std::string>{"Marvolin \u2013 Ready"});
}

TEST_F(ApplyStatus, ANewPercentUnderTheQueueTextOnlyEmitsStatus) {
    add_tray();
    apply_status(*app, receiving("P", 10, QueueProgress{1, 3, 100, 30}));
    fakes.main_thread->run_pending();
    const auto logged = logs.with_message("display").size();
    events->clear();

    apply_status(*app, receiving("P", 20, QueueProgress{1, 3, 100, 30}));

    EXPECT_EQ(events->named("status").size(), 1u);
    EXPECT_EQ(fakes.main_thread->pending(), 0u);
    EXPECT_EQ(logs.with_message("display").size(), logged);
    EXPECT_EQ(item->texts().size(), 1u);
}

TEST_F(ApplyStatus, WithoutTrayTheJobDoesNothing) {
    apply_status(*app, ready());
    EXPECT_EQ(fakes.main_thread->run_pending(), 1u);
}

// Two applications can race between the store and the tray job: the job shows whatever is on
// show when it runs, so the tray cannot end on an older status.
TEST_F(ApplyStatus, TheTrayJobShowsTheStatusOnShowWhenItRuns) {
    add_tray();
    apply_status(*app, ready());
    app->shown_status.with([](DisplayStatus& s) { s = unpaired(); });
    fakes.main_thread->run_pending();
    EXPECT_EQ(item->texts(), std::vector<std::string>{"No phone connected yet"});
}

TEST_F(ApplyStatus, PagesEndOnTheStatusOnShowWhenApplicationsRace) {
    auto run = [&](int offset) {
        for (int i = 0; i < 2000; ++i) {
            apply_status(*app, receiving("P", static_cast<std::uint8_t>((i + offset) % 100)));
        }
    };
    std::thread a(run, 0);
    std::thread b(run, 50);
    a.join();
    b.join();
    EXPECT_EQ(events->named("status").back(), to_json(shown()));
}

class RunTracking : public StatusFixture {
protected:
    void SetUp() override {
        install();
        forwarder =
            std::async(std::launch::async, [this, rx = state->status.subscribe_events()]() mutable {
                return runtime.block_on(forward_server_events(app, std::move(rx)));
            });
    }
    void TearDown() override {
        app->backend.with([](std::optional<Backend>& b) { b.reset(); });
        state.reset();
        forwarder.wait();
    }
    // Sends EVENTS and waits until the forwarder passed them all on.
    void send(std::vector<ServerEvent> sent) {
        const auto before = events->named("server-event").size();
        for (auto& e : sent) {
            state->status.send_event(std::move(e));
        }
        ASSERT_TRUE(events->wait_for("server-event", before + sent.size()));
    }
    static ServerEvent stored(bool duplicate) {
        return ServerEvent{ServerEvent::FileStored{"Jo_s Pixel", "a.jpg", "/t/a.jpg", duplicate}};
    }
    static ServerEvent failed() {
        return ServerEvent{ServerEvent::UploadFailed{"Jo_s Pixel", "a.jpg", "io"}};
    }
    std::vector<Notification> done_notes() {
        std::vector<Notification> out;
        for (const auto& n : notifications->shown()) {
            if (n.title == "Backup finished") {
                out.push_back(n);
            }
        }
        return out;
    }

    std::future<Result<void, JobError>> forwarder;
};

TEST_F(RunTracking, NewFilesEndTheRunAfter120SecondsWithANotification) {
    receive();
    send({stored(false), stored(true), stored(false)});
    fakes.clock->advance(119s);
    notify_run_finished(*app);
    EXPECT_TRUE(events->named("run-finished").empty());

    fakes.clock->advance(1s);
    notify_run_finished(*app);

    const std::string path = target_text() + "/Jo_s Pixel";
    const auto notes = done_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].body, "2 new files from \u201cJo_s Pixel\u201d \u00b7 " + path);
    const auto finished = events->named("run-finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["device"], "Jo_s Pixel");
    EXPECT_EQ(finished[0]["count"], 2);
    EXPECT_EQ(finished[0]["path"], path);
    const auto expected_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 fakes.clock->system_now().time_since_epoch())
                                 .count();
    EXPECT_EQ(finished[0]["finished_at_ms"], expected_ms);
    const auto t = tracker();
    ASSERT_TRUE(t.last_run);
    EXPECT_EQ(to_json(*t.last_run), finished[0]);
    EXPECT_FALSE(t.notified);
    EXPECT_FALSE(t.last_activity);
    EXPECT_EQ(t.current_device, "Jo_s Pixel");

    // The next run notifies again.
    receive();
    EXPECT_EQ(notifications->shown().size(), 3u);
}

TEST_F(RunTracking, DuplicatesWithReceivingEndWithoutNotificationButWithARunFinished) {
    receive();
    send({stored(true), stored(true)});
    fakes.clock->advance(120s);
    notify_run_finished(*app);
    EXPECT_TRUE(done_notes().empty());
    const auto finished = events->named("run-finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["count"], 0);
}

TEST_F(RunTracking, DuplicatesWithoutReceivingEndNoRun) {
    send({stored(true), stored(true)});
    EXPECT_EQ(events->named("server-event").size(), 2u);
    fakes.clock->advance(300s);
    notify_run_finished(*app);
    EXPECT_TRUE(events->named("run-finished").empty());
    EXPECT_TRUE(tracker().last_activity);
}

TEST_F(RunTracking, FailuresOnlyEndARunWhoseFailuresWarnUntilTheNextRun) {
    send({failed(), failed()});
    fakes.clock->advance(120s);
    notify_run_finished(*app);

    const auto finished = events->named("run-finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["device"], "");
    EXPECT_EQ(finished[0]["count"], 0);
    EXPECT_EQ(finished[0]["path"], target_text());
    EXPECT_TRUE(done_notes().empty());
    EXPECT_EQ(
        evaluate(),
        warning("files_failed", "2 files could not be backed up \u2013 they will retry next run"));
    receive();
    finish_transfer();
    fakes.clock->advance(5s);
    EXPECT_EQ(evaluate(), ready());
}

TEST_F(RunTracking, APairedPhoneGivesWayToTheNextStatusAtOnce) {
    const auto phones =
        state->devices.with([](DeviceStore& s) { return std::exchange(s.devices, {}); });
    EXPECT_EQ(evaluate(), unpaired());
    state->devices.with([&](DeviceStore& s) { s.devices = phones; });
    send({ServerEvent{ServerEvent::DevicePaired{"fp", "P", "P"}}});
    EXPECT_EQ(shown(), ready());
}

class EventForwarding : public StatusFixture {};

TEST_F(EventForwarding, ALaggingReceiverGoesOnAndTheClosedChannelEndsTheTask) {
    auto hub = std::make_unique<StatusHub>();
    auto rx = hub->subscribe_events();
    for (int i = 0; i < 70; ++i) {
        hub->send_event(
            ServerEvent{ServerEvent::FileStored{"P", "f" + std::to_string(i), "", false}});
    }
    hub.reset();

    ASSERT_TRUE(runtime.block_on(forward_server_events(app, std::move(rx))));

    const auto forwarded = events->named("server-event");
    ASSERT_EQ(forwarded.size(), 64u);
    EXPECT_EQ(forwarded[0].dump(),
              R"({"event":"file_stored","device":"P","name":"f6","path":"","duplicate":false})");
    EXPECT_EQ(tracker().new_files, 64u);
}

TEST_F(EventForwarding, TheStatusWatchEvaluatesAtOnceOnEachChangeAndEndsWithTheService) {
    install();
    auto watcher = std::async(std::launch::async, [this] {
        return runtime.block_on(watch_core_status(app, state->status.subscribe_status()));
    });
    ASSERT_TRUE(events->wait_for("status", 1));
    EXPECT_EQ(events->named("status")[0], to_json(ready()));

    state->status.set_status_error("gone");
    ASSERT_TRUE(events->wait_for("status", 2));
    EXPECT_EQ(events->named("status")[1]["kind"], "storage");

    app->backend.with([](std::optional<Backend>& b) { b.reset(); });
    state.reset();
    EXPECT_TRUE(watcher.get());
}

}  // namespace
}  // namespace marvolin::desktop
