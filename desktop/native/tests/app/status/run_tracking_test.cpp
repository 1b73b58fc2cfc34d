/*
 * Drives the run tracker along the path events take in the program: they go into the status hub, a
 * forwarder task counts them into the tracker and passes them on, and the test then moves a fake
 * clock and calls notify_run_finished by hand. The end of a run shows as a run-finished event, a
 * notification if there were new files, and a partly reset tracker. The forwarder works on its own
 * thread, so events must have come through before the clock moves or the tracker is read.
 */
#include "app/status/run_tracking.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/status/status_presentation.hpp"
#include "status_fixture.hpp"

namespace marvolin::desktop {
namespace {

using namespace testing;
using platform::fake::Notification;

class RunTracking : public StatusFixture {
protected:
    void SetUp() override {
        install();
        // The capture subscribes on the test's thread before the task starts, so an event sent
        // right after SetUp cannot be missed.
        forwarder =
            std::async(std::launch::async, [this, rx = state->status.subscribe_events()]() mutable {
                return runtime.block_on(forward_server_events(app, std::move(rx)));
            });
    }
    // The forwarder ends only when its channel closes, and both the backend and the fixture own
    // the core state behind it. Both must let go before the wait, or the wait would never return.
    void TearDown() override {
        app->backend.with([](std::optional<Backend>& b) { b.reset(); });
        state.reset();
        forwarder.wait();
    }
    // Sends EVENTS and waits until the forwarder passed them all on.
    void send(std::vector<ServerEvent> sent) {
        // Counting from what is already there lets one test send several times.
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
    // Filters by title because receive() causes a notification of its own when a run opens.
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
    // One of the three is a duplicate, so the run counts 2 new files. The fake clock stands still
    // meanwhile: 119 s of quiet leave the run open, and one more second makes 120 and ends it.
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
    // The end clears the notified flag and the last activity but keeps the device.
    EXPECT_FALSE(t.notified);
    EXPECT_FALSE(t.last_activity);
    EXPECT_EQ(t.current_device, "Jo_s Pixel");

    // The next run notifies again.
    receive();
    // Three in all: the start and the end of the first run, then the start of the second, which
    // the cleared flag allows.
    EXPECT_EQ(notifications->shown().size(), 3u);
}

// The transfer opened a run, so it has to end even with a count of 0; only new files earn the
// closing notification.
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

// Stored duplicates alone record activity but open no run, so even 300 s of quiet end nothing and
// the activity stays recorded.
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
    // No transfer ever named a phone, so the device is empty and the path is the target folder
    // itself.
    EXPECT_EQ(finished[0]["device"], "");
    EXPECT_EQ(finished[0]["count"], 0);
    EXPECT_EQ(finished[0]["path"], target_text());
    EXPECT_TRUE(done_notes().empty());
    EXPECT_EQ(
        evaluate(),
        warning("files_failed", "2 files could not be backed up \u2013 they will retry next run"));
    // The new run clears the two failures; the 5 s then outlast the time a finished transfer stays
    // on show.
    receive();
    finish_transfer();
    fakes.clock->advance(5s);
    EXPECT_EQ(evaluate(), ready());
}

TEST_F(RunTracking, APairedPhoneGivesWayToTheNextStatusAtOnce) {
    // Takes the phones out so that unpaired is on show, then puts them back without evaluating.
    // The pairing event alone must bring up ready, hence shown() and not evaluate() at the end.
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
    // The receiver reads nothing while 70 events arrive and its channel keeps the newest 64, so f0
    // to f5 are lost and f6 comes first. The hub is gone before forwarding starts, yet the kept
    // events are still delivered before the closed channel ends the task.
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

}  // namespace
}  // namespace marvolin::desktop
