/*
 * Tests the hub that turns port, error and running transfers into one server status and hands it
 * to subscribers. Every change goes through the hub, which recomputes the status and publishes it
 * only if it differs from the last one. An error goes before transfers, and transfers before the
 * plain ready state. The hub also estimates the transfer rate from the queue's remaining bytes, so
 * most tests drive a fake clock by hand. Further tests cover events, closed channels, the JSON
 * form and concurrent writers.
 */
#include "status.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace marvolin {
namespace {

using namespace std::chrono_literals;
using Receiving = ServerStatus::Receiving;

ServerStatus ready(std::uint16_t port) {
    return ServerStatus{ServerStatus::Ready{port}};
}
ServerStatus receiving(std::uint16_t port, std::string device, std::string file,
                       std::uint8_t percent, std::optional<QueueProgress> queue = std::nullopt) {
    return ServerStatus{Receiving{port, std::move(device), std::move(file), percent, queue}};
}

class StatusHubTest : public ::testing::Test {
protected:
    // Declared before the hub because members are initialised in this order and the hub takes the
    // clock.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    StatusHub hub{clock};

    // Progress of upload "u" with a queue of BYTES_LEFT; its computed remaining time.
    std::optional<std::uint64_t> progress(std::uint64_t bytes_left) {
        // The 999 is a remaining time supplied by the caller. The hub must replace it with its own
        // estimate or with none, so 999 must never come back.
        hub.update_transfer_progress("u", "Pixel", "a.jpg", 10,
                                     QueueProgress{1, 3, bytes_left, 999});
        const ServerStatus status = hub.current_status();
        const auto* r = std::get_if<Receiving>(&status.state);
        EXPECT_NE(r, nullptr);
        // No value can mean that no time is known or that the status is not Receiving; the check
        // above makes the second case fail.
        return r && r->queue ? r->queue->eta_secs : std::nullopt;
    }
};

TEST_F(StatusHubTest, ErrorWinsOverTransfersAndTheSmallestUploadIdIsShown) {
    EXPECT_EQ(hub.current_status(), ServerStatus{});

    // Transfers stay hidden until a port is known.
    hub.update_transfer_progress("b", "Pixel", "b.jpg", 20, std::nullopt);
    EXPECT_EQ(hub.current_status(), ServerStatus{});

    hub.set_listening_port(8737);
    hub.update_transfer_progress("a", "Tab", "a.jpg", 150, std::nullopt);
    hub.update_transfer_progress("b", "Pixel", "b2.jpg", 30, std::nullopt);
    // Upload "a" is shown although "b" came first, because the ids decide and not the order of
    // arrival. Its 150 percent is cut to 100.
    EXPECT_EQ(hub.current_status(), receiving(8737, "Tab", "a.jpg", 100));

    hub.set_status_error("target folder not writable");
    EXPECT_EQ(hub.current_status(),
              ServerStatus{ServerStatus::Error{"target folder not writable"}});
    // The error only hid the transfers. Both are still there once it is cleared, as the next two
    // steps show.
    hub.set_status_error(std::nullopt);

    hub.remove_transfer("a");
    EXPECT_EQ(hub.current_status(), receiving(8737, "Pixel", "b2.jpg", 30));
    hub.remove_transfer("b");
    // Removing an unknown id is allowed and changes nothing.
    hub.remove_transfer("never-there");
    EXPECT_EQ(hub.current_status(), ready(8737));
}

TEST_F(StatusHubTest, RateEstimateAndRemainingTime) {
    hub.set_listening_port(8737);
    EXPECT_EQ(progress(10'000'000), std::nullopt);  // first sample: nothing measured yet

    clock->advance(400ms);
    EXPECT_EQ(progress(9'500'000), std::nullopt);  // too short a span to measure
    EXPECT_EQ(hub.transfer_rate(), std::nullopt);

    clock->advance(600ms);  // 1 s after the first sample, which was kept
    // The sample at 400 ms was not taken, so the span runs from the very first one: 1,000,000
    // bytes in 1 s. The remaining 9,000,000 bytes then need 9 s.
    EXPECT_EQ(progress(9'000'000), 9u);
    EXPECT_DOUBLE_EQ(hub.transfer_rate().value(), 1'000'000.0);

    clock->advance(1s);
    // This second alone ran at 2,000,000 bytes/s. The new rate is a weighted mean, 0.7 * 1,000,000
    // + 0.3 * 2,000,000 = 1,300,000, which keeps one fast or slow second from swinging the
    // display.
    EXPECT_EQ(progress(7'000'000), 5u);  // 7e6 / 1.3e6 = 5.38
    EXPECT_DOUBLE_EQ(hub.transfer_rate().value(), 1'300'000.0);

    // Equal bytes left: the rate stays, the remaining time is recomputed all the same.
    clock->advance(1s);
    EXPECT_EQ(progress(7'000'000), 5u);

    // A new queue restarts the sample but keeps the rate, so its time is known at once.
    clock->advance(1s);
    // More bytes left than before can't be progress, so no rate is measured from it. The old rate
    // gives 13,000,000 / 1,300,000 = 10 s.
    EXPECT_EQ(progress(13'000'000), 10u);
    EXPECT_DOUBLE_EQ(hub.transfer_rate().value(), 1'300'000.0);

    // An update without a queue leaves the estimate alone.
    clock->advance(5s);
    hub.update_transfer_progress("u", "Pixel", "a.jpg", 50, std::nullopt);
    EXPECT_EQ(hub.current_status(), receiving(8737, "Pixel", "a.jpg", 50));
    EXPECT_DOUBLE_EQ(hub.transfer_rate().value(), 1'300'000.0);
}

TEST_F(StatusHubTest, NoRemainingTimeAtOneBytePerSecondOrLess) {
    hub.set_listening_port(1);
    progress(100);
    clock->advance(1s);
    // One byte in one second is a rate of exactly 1.0. The rate is kept and can be read, but it is
    // too low for a remaining time.
    EXPECT_EQ(progress(99), std::nullopt);
    EXPECT_DOUBLE_EQ(hub.transfer_rate().value(), 1.0);
}

TEST(EtaSeconds, RoundsHalfAwayFromZeroAndNeverOverflows) {
    struct Case {
        std::uint64_t bytes_left;
        std::optional<double> rate;
        std::optional<std::uint64_t> eta;
    };
    // As a double this becomes 2^64. The smallest rate above 1 is 1 + 2^-52, and the quotient is
    // 2^64 - 4096 = 18446744073709547520. No accepted rate gives a larger one, so the result fits
    // in 64 bits.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {2'500'000, 1e6, 3},
        {2'499'999, 1e6, 2},
        {0, 1e6, 0},
        {100, std::nullopt, std::nullopt},
        {100, 1.0, std::nullopt},
        {100, 0.5, std::nullopt},
        {100, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        // The quotient rounds to just below 2^64 as a double.
        {max, std::nextafter(1.0, 2.0), 18446744073709547520u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eta_seconds(c.bytes_left, c.rate), c.eta) << c.bytes_left;
    }
}

TEST_F(StatusHubTest, PublishesOnlyWhenTheStatusChanges) {
    auto rx = hub.subscribe_status();
    // A new receiver counts the status at the time of subscribing as seen; only later changes are
    // reported to it.
    EXPECT_FALSE(rx.has_changed());

    hub.set_listening_port(8737);
    EXPECT_TRUE(rx.has_changed());
    rx.mark_seen();

    // Publishing by hand returns false when the recomputed status equals the stored one. The three
    // calls after it each set what already holds, so they must stay silent too.
    EXPECT_FALSE(hub.publish_status());
    hub.set_listening_port(8737);
    hub.set_status_error(std::nullopt);
    hub.remove_transfer("x");
    EXPECT_FALSE(rx.has_changed());

    hub.update_transfer_progress("u", "Pixel", "a.jpg", 40, std::nullopt);
    rx.mark_seen();
    clock->advance(1s);
    hub.update_transfer_progress("u", "Pixel", "a.jpg", 40, std::nullopt);  // only the time moved
    EXPECT_FALSE(rx.has_changed());
}

TEST_F(StatusHubTest, PruneRemovesTransfersIdleForTheMaximumAgeOrLonger) {
    hub.set_listening_port(8737);
    hub.update_transfer_progress("old", "Pixel", "a.jpg", 1, std::nullopt);
    clock->advance(1s);
    hub.update_transfer_progress("young", "Tab", "b.jpg", 2, std::nullopt);
    // "old" has now been idle for 1 + 29 = 30 s and "young" for 29 s, one on each side of the
    // limit.
    clock->advance(29s);

    auto rx = hub.subscribe_status();
    // The limit is inclusive. Removing "old" uncovers "young" in the status, since "old" was the
    // smaller id.
    EXPECT_TRUE(hub.prune_idle_transfers(30s));  // "old" is exactly 30 s idle
    EXPECT_EQ(hub.current_status(), receiving(8737, "Tab", "b.jpg", 2));
    rx.mark_seen();

    EXPECT_FALSE(hub.prune_idle_transfers(30s));  // "young" is 29 s idle
    EXPECT_FALSE(rx.has_changed());
}

TEST_F(StatusHubTest, EventsReachOnlyReceiversThatSubscribedBefore) {
    // Nobody is subscribed yet, so this event is lost. The receiver below must get the stored file
    // first and nothing before it.
    hub.send_event(ServerEvent{ServerEvent::UploadFailed{"Pixel", "a.jpg", "hash mismatch"}});
    auto rx = hub.subscribe_events();
    const ServerEvent stored{ServerEvent::FileStored{"Pixel", "b.jpg", "/t/b.jpg", false}};
    hub.send_event(stored);
    EXPECT_EQ(rx.try_recv().value(), stored);
    // Empty means that the hub still lives and more may come; closed is kept for a hub that is
    // gone.
    EXPECT_EQ(rx.try_recv().error().kind, broadcast::RecvError::Kind::empty);
}

TEST(StatusHub, ChannelsCloseWhenTheHubGoes) {
    auto hub = std::make_unique<StatusHub>();
    auto status = hub->subscribe_status();
    auto events = hub->subscribe_events();
    // Both receivers outlive the hub and must be told so. A waiter would otherwise see timeouts
    // for ever; even a wait of 0 ms reports closed here.
    hub.reset();
    EXPECT_EQ(status.wait_changed_for(0ms).error(), watch::WaitError::closed);
    EXPECT_EQ(events.try_recv().error().kind, broadcast::RecvError::Kind::closed);
}

TEST(StatusJson, KeysInFormatOrderAndAbsentOptionalsLeftOut) {
    struct Case {
        // ordered_json keeps keys in the order of insertion, so comparing the text checks their
        // order as well. A plain nlohmann::json would sort them.
        nlohmann::ordered_json json;
        const char* text;
    };
    const Case cases[] = {
        {to_json(ServerStatus{}), R"({"state":"starting"})"},
        {to_json(ready(8737)), R"({"state":"ready","port":8737})"},
        {to_json(receiving(8737, "Pixel", "a.jpg", 7)),
         R"({"state":"receiving","port":8737,"device":"Pixel","file":"a.jpg","percent":7})"},
        {to_json(receiving(1, "P", "f", 100, QueueProgress{2, 5, 900, 12})),
         R"({"state":"receiving","port":1,"device":"P","file":"f","percent":100,)"
         R"("queue":{"index":2,"total":5,"bytes_left":900,"eta_secs":12}})"},
        {to_json(QueueProgress{2, 5, 900, std::nullopt}),
         R"({"index":2,"total":5,"bytes_left":900})"},
        {to_json(ServerStatus{ServerStatus::Error{"kaputt"}}),
         R"({"state":"error","message":"kaputt"})"},
        {to_json(ServerEvent{ServerEvent::DevicePaired{"fp", "Anna's Pixel", "Pixel"}}),
         R"({"event":"device_paired","fingerprint":"fp","display_name":"Anna's Pixel",)"
         R"("folder_name":"Pixel"})"},
        {to_json(ServerEvent{ServerEvent::FileStored{"Pixel", "a.jpg", "/t/a.jpg", true}}),
         R"({"event":"file_stored","device":"Pixel","name":"a.jpg","path":"/t/a.jpg",)"
         R"("duplicate":true})"},
        {to_json(ServerEvent{ServerEvent::UploadFailed{"Pixel", "a.jpg", "hash"}}),
         R"({"event":"upload_failed","device":"Pixel","name":"a.jpg","reason":"hash"})"},
    };
    // An absent eta_secs must vanish from the text entirely; a null in its place would fail the
    // comparison.
    for (const auto& c : cases) {
        EXPECT_EQ(c.json.dump(), c.text);
    }
}

// Many writers at once: once they are done, the status on the channel is the one computed
// from the final state, and a watcher that kept up sees it too.
TEST(StatusHub, FinalStatusOnTheChannelMatchesTheFinalStateUnderConcurrentWriters) {
    auto clock = std::make_shared<FakeClock>();
    StatusHub hub(clock);
    hub.set_listening_port(8737);
    auto rx = hub.subscribe_status();
    std::atomic<bool> writers_done{false};
    std::thread watcher([&] {
        // The wait has a time limit so that the loop looks at writers_done again even when no
        // status arrives. Its result is ignored, as the watcher only has to keep reading while
        // others publish.
        while (!writers_done) {
            (void)rx.wait_changed_for(1ms);
            (void)*rx.borrow_and_update();
        }
    });

    constexpr int kThreads = 8;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            // The fixed seed gives each thread the same choices in every run; only the
            // interleaving of the threads differs.
            std::mt19937 rng(t);
            // Each writer touches just the transfer with its own id, while the error is shared by
            // all of them.
            const std::string own = "t" + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                const auto pct = static_cast<std::uint8_t>(rng() % 101);
                // Of five outcomes one removes the transfer, one sets or clears the error and
                // three update progress, so the status keeps switching between its kinds.
                switch (rng() % 5) {
                    case 0:
                        hub.remove_transfer(own);
                        break;
                    case 1:
                        hub.set_status_error(rng() % 2 ? std::optional<std::string>("e" + own)
                                                       : std::nullopt);
                        break;
                    default:
                        hub.update_transfer_progress(own, "dev" + own, "f", pct,
                                                     QueueProgress{1, 2, rng() % 1000, {}});
                        clock->advance(1ms);
                }
            }
            // Each writer leaves a known last state behind; nothing after the join publishes, so
            // the stored status is whatever the writers' last publications left.
            hub.set_status_error(std::nullopt);
            // The percentage is the thread's number, so the final status also shows whose transfer
            // was chosen.
            hub.update_transfer_progress(own, "dev" + own, "last", static_cast<std::uint8_t>(t),
                                         std::nullopt);
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // Set only after the writers are joined, so the watcher runs for as long as anything can be
    // published.
    writers_done = true;
    watcher.join();

    // Nothing left to publish: the stored status is the one computed from the final state.
    EXPECT_FALSE(hub.publish_status());
    // Of the ids "t0" to "t7" the smallest is shown, with 0 percent from thread 0. No error is
    // left, since each writer clears it after its last random one, whichever finishes last.
    const ServerStatus expected = receiving(8737, "devt0", "last", 0);
    EXPECT_EQ(hub.current_status(), expected);
    // The watcher has been joined, so no other thread uses this receiver any more.
    EXPECT_EQ(*rx.borrow_and_update(), expected);
}

}  // namespace
}  // namespace marvolin
