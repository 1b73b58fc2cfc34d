/*
 * Checks how the status on show is chosen and how it goes out. The first group arranges service
 * state, run tracker, firewall and free space, then evaluates; together its tests fix the
 * precedence of firewall, unpaired, failed files, low disk and ready. The next group hands
 * statuses straight to apply_status and looks at events, log and tray, whose updates wait until
 * the test runs the main-thread jobs. The last lets a watcher evaluate on its own thread. Hanging
 * queries, reversed jobs and racing threads check that an older result does not replace a newer
 * one.
 */
#include "app/status/status_presentation.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/status/status_text.hpp"
#include "status_fixture.hpp"
#include "testing/eventually.hpp"

namespace marvolin::desktop {
namespace {

using namespace testing;

class CoreStatusRules : public StatusFixture {};

TEST_F(CoreStatusRules, WithoutAServiceStartingOrTheStartError) {
    // Nothing is installed, so the app has no backend. Without a start error that means starting;
    // once one is stored, its text is shown unchanged.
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
    // The rows build on each other, since nothing is reset between them: the firewall row still
    // has three failed files and 1 GiB free, and wins over both. The low-disk limit is strict:
    // exactly 5 GiB is ready, while one byte less warns although it still rounds to 5.0. The first
    // amount is 4 GiB plus 322122548 bytes, about 0.3 GiB, hence 4.3. A failed query counts as no
    // warning, so order matters there too: it has to clear the low disk of the row before.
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
        // The answer is fetched before the wait, so a released caller gets the free space as it
        // was when it asked. That makes its look truly old if the volume has changed since.
        auto answer = answers_->volume_free_space(path);
        // Only the exact path hangs; target2 beside it is answered at once.
        if (path == dead_) {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            // The flag stays set after release, so later queries pass straight through, and a
            // spurious wakeup goes back to waiting.
            changed_.wait(lock, [&] { return released_; });
        }
        return answer;
    }
    // Gives up after 10 s with false, so a query that never comes fails the test instead of
    // blocking it. The count is never lowered, so this also holds when the query came before the
    // call.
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
    // Mutable because the query is const and still has to lock, count and wait.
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
    // The app is rebuilt around the hanging volumes before install(), so the backend is placed in
    // the new one.
    app = std::make_shared<App>(dir / "data", std::move(services));
    install();
    // Comes after install(), which sets 100 GiB. The stuck evaluation then carries a low-disk
    // look, which the test can tell from the ready state of target2.
    set_free(1 * kGiB);
    volumes->set(dir / "target2", platform::VolumeSpace{100 * kGiB, 500 * kGiB, 4096});
    // Keeps the fixture from holding the old core state alive across the start.
    state.reset();

    auto stuck = std::async(std::launch::async, [this] { handle_core_status(*app); });
    // The start may begin only once the evaluation has asked; otherwise its look would not be the
    // older one.
    ASSERT_TRUE(hanging->wait_hanging()) << "the evaluation never asked about the target";

    auto started = std::async(std::launch::async, [this] {
        return start_backend(app, Config{dir / "target2", "Test PC", 0});
    });
    // Outcomes are kept in flags and checked after the release. A future from std::async blocks in
    // its destructor, so leaving the test before the release would hang on the stuck evaluation.
    const bool start_returned = started.wait_for(10s) == std::future_status::ready;
    auto evaluated = std::async(std::launch::async, [this] { handle_core_status(*app); });
    const bool evaluation_returned = evaluated.wait_for(10s) == std::future_status::ready;
    hanging->release();
    EXPECT_TRUE(start_returned) << "the start waited on the hanging query";
    EXPECT_TRUE(evaluation_returned) << "an evaluation waited on the hanging query";
    EXPECT_TRUE(started.get());
    stuck.get();
    evaluated.get();

    // Checks both the stored status and the last one sent to pages, since a late low-disk result
    // could reach either.
    EXPECT_EQ(to_json(shown()), to_json(ready()));
    EXPECT_EQ(events->named("status").back(), to_json(ready()));
}

// A start runs on the main thread: its evaluation, stuck in the free-space query of a dead
// target, must not hold it up; what it finds is shown once the query answers.
TEST_F(CoreStatusRules, AStartReturnsWhileItsEvaluationWaitsOnTheFreeSpaceQuery) {
    auto hanging = std::make_shared<HangingVolumes>(volumes, dir / "target");
    AppServices services = app->services;
    services.volumes = hanging;
    app = std::make_shared<App>(dir / "data", std::move(services));
    write_devices(kOnePhone);
    set_free(1 * kGiB);

    auto started = std::async(std::launch::async, [this] { return start_backend(app, config()); });
    // Kept as a flag, not asserted, because returning here would block in the future's destructor
    // while the query still hangs.
    const bool asked = hanging->wait_hanging();
    const bool start_returned = started.wait_for(10s) == std::future_status::ready;
    hanging->release();
    EXPECT_TRUE(asked) << "no evaluation asked about the target";
    EXPECT_TRUE(start_returned) << "the start waited on the hanging query";
    EXPECT_TRUE(started.get());

    const auto low = warning("disk_low", "Low disk space at the target: only 1.0 GB free");
    // The start gives no handle to its evaluation, so the test waits for the result to appear.
    EXPECT_TRUE(marvolin::testing::eventually([&] { return shown() == low; }))
        << "the evaluation's result was never shown";
}

TEST_F(CoreStatusRules, FirewallBeatsUnpairedAndUnpairedBeatsFailures) {
    install("[]");
    app->run_tracker.with([](RunTracker& t) { t.last_failed = 2; });
    // Two failures are recorded as well, so this proves the order and not just the rule.
    EXPECT_EQ(evaluate(), unpaired());
    app->firewall.with([](FirewallState& f) { f = FirewallState::blocked; });
    EXPECT_EQ(std::get<DisplayStatus::Warning>(evaluate().state).kind, "firewall");
}

// Phone and disk are fine, so the missing port alone decides.
TEST_F(CoreStatusRules, NoPortYetIsStarting) {
    install(kOnePhone, false);
    EXPECT_EQ(evaluate(), starting());
}

// The two texts part here: the log keeps the core's wording for diagnosis, while the user sees the
// target folder and a question.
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
    // Stands for failures left over from an earlier run; opening the new one has to clear them.
    app->run_tracker.with([](RunTracker& t) { t.last_failed = 4; });
    receive("Jo_s Pixel", 10);
    // The percent on show moves from 10 to 60, but the run is already marked as notified, so there
    // is still one notification.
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
    // This is the phone's display name, not its folder name, so no paired folder matches and the
    // path stops at the target.
    receive("Jo's Pixel");
    ASSERT_EQ(notifications->shown().size(), 1u);
    EXPECT_EQ(notifications->shown()[0].body, "\u201cJo's Pixel\u201d \u2192 " + target_text());
}

TEST_F(CoreStatusRules, ReadyWithinFourWholeSecondsOfActivityKeepsShowingTheTransfer) {
    install();
    receive("Jo_s Pixel", 100);
    finish_transfer();
    // The elapsed time is cut to whole seconds: 4999 ms counts as 4 and still holds the finished
    // transfer, 5000 ms counts as 5 and lets ready through. The evaluation in between does not
    // count as activity, or the hold would start again.
    fakes.clock->advance(4999ms);
    EXPECT_EQ(evaluate(), receiving("Jo_s Pixel", 100));
    fakes.clock->advance(1ms);
    EXPECT_EQ(evaluate(), ready());
}

class ApplyStatus : public StatusFixture {
protected:
    // The app has no tray until a test adds one. Icon and item are shared with the fixture, which
    // reads back what was written to them.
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
    // The repeat must leave no trace: the checks find one event, one log line and one job.
    apply_status(*app, ready());

    EXPECT_EQ(events->named("status"), std::vector<nlohmann::ordered_json>{to_json(ready())});
    const auto display = logs.with_message("display");
    ASSERT_EQ(display.size(), 1u);
    EXPECT_EQ(display[0].level, log::Level::info);
    EXPECT_EQ(marvolin::testing::LogCapture::field(display[0], "text"), "\"Ready\"");
    // Tray texts are written by a posted job, so they can be checked only after the pending jobs
    // have run.
    EXPECT_EQ(fakes.main_thread->run_pending(), 1u);
    EXPECT_EQ(item->texts(), std::vector<std::string>{"Ready"});
    EXPECT_EQ(icon->tooltips(), std::vector<std::string>{"Marvolin \u2013 Ready"});
}

TEST_F(ApplyStatus, ANewPercentUnderTheQueueTextOnlyEmitsStatus) {
    add_tray();
    // With a queue the text does not contain the percent, so going from 10 to 20 changes the
    // status but not its text. Pages get the new status, while log and tray, which follow the
    // text, are left alone.
    apply_status(*app, receiving("P", 10, QueueProgress{1, 3, 100, 30}));
    // Empties the first status's job, so that a pending count of 0 later means the second one
    // posted nothing.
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
    // The job is posted even so; it has to cope with the missing tray when it runs.
    EXPECT_EQ(fakes.main_thread->run_pending(), 1u);
}

// Runs the jobs posted last first, as the main thread can get the tray jobs of two racing
// applications.
class LastFirstMainThread final : public platform::MainThreadPoster {
public:
    void post(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
    // A job must not post another while this walks the list, since a growing vector would
    // invalidate the iterators.
    void run_last_first() {
        for (auto job = jobs_.rbegin(); job != jobs_.rend(); ++job) {
            (*job)();
        }
        jobs_.clear();
    }

private:
    std::vector<std::function<void()>> jobs_;
};

// Two applications can race between the store and the tray job: a job that comes after a newer
// one does nothing, so the tray cannot end on an older status.
TEST_F(ApplyStatus, TheTrayEndsOnTheStatusOnShowWhenItsJobsRunOutOfOrder) {
    AppServices services = app->services;
    auto main_thread = std::make_shared<LastFirstMainThread>();
    // Has to be swapped in before the App is built from these services.
    services.platform.main_thread = main_thread;
    app = std::make_shared<App>(dir / "data", std::move(services));
    add_tray();
    apply_status(*app, ready());
    apply_status(*app, unpaired());
    // The unpaired job runs first and writes its text; the ready job then finds a newer status on
    // show and writes nothing, which leaves exactly one text.
    main_thread->run_last_first();
    EXPECT_EQ(item->texts(), std::vector<std::string>{"No phone connected yet"});
}

TEST_F(ApplyStatus, PagesAndLogEndOnTheStatusOnShowWhenApplicationsRace) {
    auto run = [&](int offset) {
        for (int i = 0; i < 2000; ++i) {
            // The offsets keep the threads 50 percent apart at equal steps, so their statuses
            // differ and really compete; the remainder stays within 0 to 99.
            apply_status(*app, receiving("P", static_cast<std::uint8_t>((i + offset) % 100)));
        }
    };
    std::thread a(run, 0);
    std::thread b(run, 50);
    a.join();
    b.join();
    // Either thread may come last, so the final event and log line are compared with the status on
    // show, not with a fixed percent.
    EXPECT_EQ(events->named("status").back(), to_json(shown()));
    const auto display = logs.with_message("display");
    ASSERT_FALSE(display.empty());
    EXPECT_EQ(marvolin::testing::LogCapture::field(display.back(), "text"),
              "\"" + status_text(shown()) + "\"");
}

class EventForwarding : public StatusFixture {};

TEST_F(EventForwarding, TheStatusWatchEvaluatesAtOnceOnEachChangeAndEndsWithTheService) {
    install();
    auto watcher = std::async(std::launch::async, [this] {
        return runtime.block_on(watch_core_status(app, state->status.subscribe_status()));
    });
    // The first evaluation comes without any change. Waiting for it keeps the two statuses apart
    // as separate events, and shows that the watcher has subscribed before the state pointer is
    // dropped.
    ASSERT_TRUE(events->wait_for("status", 1));
    EXPECT_EQ(events->named("status")[0], to_json(ready()));

    state->status.set_status_error("gone");
    ASSERT_TRUE(events->wait_for("status", 2));
    EXPECT_EQ(events->named("status")[1]["kind"], "storage");

    // Dropping both owners closes the status channel, which is what lets the watcher return; with
    // one kept, get() would block.
    app->backend.with([](std::optional<Backend>& b) { b.reset(); });
    state.reset();
    EXPECT_TRUE(watcher.get());
}

}  // namespace
}  // namespace marvolin::desktop
