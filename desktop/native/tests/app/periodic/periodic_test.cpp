/*
 * Drives the keep-awake and mDNS re-announce loops on fake time, so no test waits for a real
 * period. A test spawns a loop on the runtime and calls pass(), which advances the fake sleeper
 * and returns once the loop sleeps again, so the work in between is finished. Then it reads the
 * fake's journal, the call count or the captured log. The times in the tests are sums of the
 * advances made so far.
 */
#include "app/periodic/periodic.hpp"

#include <gtest/gtest.h>

#include "../app_fixture.hpp"
#include "platform/fake/fake_tray.hpp"

namespace marvolin::desktop::testing {
namespace {

// The age is cut to whole seconds before the comparison: 119 s 999 ms counts as 119 and still
// holds, 120 s does not. No recorded activity at all counts as not wanted.
TEST(KeepAwake, WholeSecondsSinceTheLastActivityBelow120) {
    const MonotonicInstant now{std::chrono::hours(100)};
    EXPECT_FALSE(wants_keep_awake(std::nullopt, now));
    EXPECT_TRUE(wants_keep_awake(now, now));
    EXPECT_TRUE(wants_keep_awake(now - 119s, now));
    EXPECT_TRUE(wants_keep_awake(now - 119s - 999ms, now));
    EXPECT_FALSE(wants_keep_awake(now - 120s, now));
    EXPECT_FALSE(wants_keep_awake(now - 121s, now));
}

class Periodic : public AppFixture {
protected:
    // Lets the sleeping loops wake after D and waits until they sleep again.
    void pass(std::chrono::nanoseconds d, std::size_t loops = 1) {
        // The loop must already sleep when the time moves; one that begins its sleep afterwards
        // would still have the whole period ahead of it.
        wait_sleeping(loops);
        fakes.sleeper->advance(d);
        wait_sleeping(loops);
    }
    // Polls in real time, for at least 5 s before it gives up. A failed assertion here leaves this
    // helper, not the test that called it.
    void wait_sleeping(std::size_t n) {
        for (int i = 0; i < 5000 && fakes.sleeper->sleeping() < n; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GE(fakes.sleeper->sleeping(), n);
    }
    std::shared_ptr<platform::fake::FakeKeepAwake> keep =
        std::make_shared<platform::fake::FakeKeepAwake>();
};

TEST_F(Periodic, KeepAwakeHoldsWhileActivityIsRecentAndLetsGoOnTheFirstPassWithout) {
    runtime.spawn(keep_awake_loop(app, keep));
    pass(5s);
    EXPECT_TRUE(keep->journal().empty());  // nothing recorded: never held
    app->run_tracker.with([&](RunTracker& t) { t.last_activity = app->clock().monotonic_now(); });
    pass(4s);  // not yet a pass: the loop sleeps a whole period
    EXPECT_TRUE(keep->journal().empty());
    pass(1s);  // 5 s after the activity
    EXPECT_TRUE(keep->held());
    // The jump makes the next pass land on 119 s, the last second that still holds; the one after
    // it lands on 124 s.
    fakes.clock->advance(109s);  // 114 s
    pass(5s);                    // 119 s
    EXPECT_TRUE(keep->held());
    pass(1s);  // no pass yet
    pass(4s);  // 124 s
    EXPECT_FALSE(keep->held());
    // The passes at 5 s and 119 s both want the hold, yet it is taken once: the loop acts on a
    // change.
    EXPECT_EQ(keep->journal(), (std::vector<std::string>{"hold", "release"}));
    for (const auto d : fakes.sleeper->requested()) {
        EXPECT_EQ(d, 5s);
    }
}

TEST_F(Periodic, WithoutAServiceAPassStillEvaluatesTheStatus) {
    runtime.spawn(keep_awake_loop(app, keep));
    pass(5s);
    // handle_core_status without a service shows the starting status again: no change, and the
    // loop keeps going.
    pass(5s);
    // One sleep before the first pass and one after each of the two passes.
    EXPECT_EQ(fakes.sleeper->requested().size(), 3u);
}

TEST_F(Periodic, ReannounceWaitsThirtySecondsAndReportsAFailure) {
    class Failing final : public Advertisement {
    public:
        Result<bool, MdnsError> reannounce() override {
            ++calls;
            return fail(MdnsError{"no interface"});
        }
        int calls = 0;
    };
    write_config(config());
    ASSERT_TRUE(start_backend(app, config()));
    auto failing = std::make_unique<Failing>();
    // Ownership moves into the backend below; the plain pointer keeps the counter readable while
    // the backend holds the object.
    auto* raw = failing.get();
    app->backend.with([&](std::optional<Backend>& b) { b->mdns = std::move(failing); });
    runtime.spawn(mdns_reannounce_loop(app));
    pass(29s);
    EXPECT_EQ(raw->calls, 0);
    pass(1s);
    EXPECT_EQ(raw->calls, 1);
    const auto lines = logs.with_message("mDNS re-announce failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
    EXPECT_EQ(marvolin::testing::LogCapture::field(lines[0], "error"), "no interface");
    pass(30s);
    EXPECT_EQ(raw->calls, 2);
}

TEST_F(Periodic, ReannounceWithoutServiceOrAdvertisementDoesNothing) {
    // Called directly, without the loop: first with no backend, then with a backend whose
    // advertisement is gone.
    run_mdns_reannounce(app);
    write_config(config());
    ASSERT_TRUE(start_backend(app, config()));
    app->backend.with([&](std::optional<Backend>& b) { b->mdns.reset(); });
    run_mdns_reannounce(app);
    EXPECT_TRUE(shell_warnings().empty());
}

}  // namespace
}  // namespace marvolin::desktop::testing
