/*
 * Runs the firewall commands and the refresh loop against a fake firewall and a fake elevated
 * runner, so that no real rule is touched. The fixture rebuilds the app around these fakes, and
 * the tests then block on the runtime until a call is done. A refresh reads the state from the
 * fake firewall; a changed value goes to the log, to the events and to the shown status, and the
 * tests look in these places.
 */
#include "app/firewall/firewall_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "../app_fixture.hpp"
#include "platform/fake/fake_firewall.hpp"

namespace marvolin::desktop {
namespace {

using namespace std::chrono_literals;
using platform::ElevatedExit;
using platform::ElevatedStartError;
using Json = nlohmann::ordered_json;

class FirewallCommands : public testing::AppFixture {
protected:
    // Public is both the active and the filtering profile, so without a rule the state reads as
    // blocked. The app is built anew from a copy of its services, which keeps the base fixture's
    // other fakes in place.
    FirewallCommands() {
        firewall->set_profiles(platform::kProfilePublic, platform::kProfilePublic);
        AppServices services = app->services;
        services.firewall = firewall;
        services.variables = std::make_shared<platform::fake::FakeVariableLookup>();
        services.elevated = runner;
        app = std::make_shared<App>(dir / "data", std::move(services));
    }

    FirewallState refresh() { return *runtime.block_on(refresh_firewall_state(app)); }
    // Returns a copy, so the caller holds no reference into the app's guarded state.
    FirewallState stored() {
        return app->firewall.with([](FirewallState& f) { return f; });
    }
    // The "firewall state" lines, as state values.
    std::vector<std::string> state_lines() const {
        std::vector<std::string> out;
        for (const auto& r : logs.with_message("firewall state")) {
            // A record without the field shows up as "?", which fails the comparison instead of
            // dereferencing an empty value.
            out.push_back(marvolin::testing::LogCapture::field(r, "state").value_or("?"));
        }
        return out;
    }
    // The path has to be that of the running executable, as rules are matched by application. The
    // fields not set here keep the fake's defaults, which are enough for the allowed state.
    void allow_exe() {
        platform::fake::FakeRuleFields rule;
        rule.name = "Marvolin";
        rule.application = fakes.executable->executable_path()->string();
        firewall->add_rule(rule);
    }
    // Polls up to 2000 times with 5 ms between, about ten seconds, for work spawned on the
    // runtime. It gives up with false instead of hanging, so callers assert on the result.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; ++i) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Member initialisers run before the constructor body, so both fakes exist when it hands them
    // to the app.
    std::shared_ptr<platform::fake::FakeFirewall> firewall =
        std::make_shared<platform::fake::FakeFirewall>();
    std::shared_ptr<platform::fake::FakeElevatedRunner> runner =
        std::make_shared<platform::fake::FakeElevatedRunner>();
};

TEST_F(FirewallCommands, OnlyAChangeIsLoggedShownAndSent) {
    write_config(config());
    ASSERT_TRUE(start_backend(app, config()));
    // Drops whatever the start has sent, so the events counted below come from the refreshes.
    events->clear();
    EXPECT_EQ(stored(), FirewallState::unknown);

    EXPECT_EQ(refresh(), FirewallState::blocked);
    EXPECT_THAT(state_lines(), ::testing::ElementsAre("Blocked"));
    EXPECT_THAT(events->named("firewall"), ::testing::ElementsAre(Json("blocked")));
    EXPECT_EQ(to_json(shown())["kind"], "firewall");

    // The same state again adds neither a log line nor an event.
    EXPECT_EQ(refresh(), FirewallState::blocked);
    EXPECT_EQ(state_lines().size(), 1u);
    EXPECT_EQ(events->named("firewall").size(), 1u);

    allow_exe();
    EXPECT_EQ(refresh(), FirewallState::allowed);
    // Once the firewall is no longer in the way, the shown status is that of the unpaired service
    // again.
    EXPECT_EQ(to_json(shown())["state"], "unpaired");

    // An unreadable policy replaces the stored allowed by unknown, and that counts as a change
    // like any other.
    firewall->fail("create_policy");
    EXPECT_EQ(refresh(), FirewallState::unknown);
    EXPECT_EQ(stored(), FirewallState::unknown);
    EXPECT_THAT(state_lines(), ::testing::ElementsAre("Blocked", "Allowed", "Unknown"));
    EXPECT_THAT(events->named("firewall"),
                ::testing::ElementsAre(Json("blocked"), Json("allowed"), Json("unknown")));
    for (const auto& r : logs.with_message("firewall state")) {
        EXPECT_EQ(r.level, log::Level::info);
        EXPECT_EQ(r.target, "marvolin_desktop_lib");
    }
}

TEST_F(FirewallCommands, LoopRefreshesAtOnceThenEverySixtySeconds) {
    runtime.spawn(firewall_state_loop(app));
    // One pending sleep means that the first refresh is over, so the counts can be read without a
    // race.
    ASSERT_TRUE(eventually([&] { return fakes.sleeper->sleeping() == 1; }));
    EXPECT_EQ(firewall->policies_made(), 1);
    EXPECT_EQ(stored(), FirewallState::blocked);
    // After 59 of the 60 seconds the sleep is still pending; the one second more ends it and
    // brings the second read.
    fakes.sleeper->advance(59s);
    EXPECT_EQ(firewall->policies_made(), 1);
    fakes.sleeper->advance(1s);
    ASSERT_TRUE(eventually([&] { return firewall->policies_made() == 2; }));
    ASSERT_TRUE(eventually([&] { return fakes.sleeper->sleeping() == 1; }));
    EXPECT_THAT(fakes.sleeper->requested(), ::testing::ElementsAre(60s, 60s));
}

TEST_F(FirewallCommands, StatusRepliesWithTheStateAfterARefresh) {
    EXPECT_EQ(*runtime.block_on(firewall_status(app)), Json("blocked"));
    // No profile filters any more, so no rule is needed.
    firewall->set_profiles(platform::kProfilePublic, 0);
    EXPECT_EQ(*runtime.block_on(firewall_status(app)), Json("not_needed"));
    EXPECT_EQ(events->named("firewall").size(), 2u);
}

TEST_F(FirewallCommands, AllowRunsTheHelperThenRepliesWithTheNewState) {
    // The rule appears while the fake helper runs, so the refresh after it finds the state
    // allowed.
    runner->on_run([&] { allow_exe(); });
    auto reply = runtime.block_on(firewall_allow(app));
    // The outer check is for block_on, the inner one for the command's own result.
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(**reply, Json("allowed"));
    EXPECT_EQ(logs.with_message("firewall_allow invoked").size(), 1u);
    ASSERT_EQ(runner->calls().size(), 1u);
    EXPECT_THAT(runner->calls()[0].args,
                ::testing::ElementsAre("--firewall-allow", "--firewall-port=8737"));
    // A read before the helper run would have sent blocked first.
    EXPECT_THAT(events->named("firewall"), ::testing::ElementsAre(Json("allowed")));
}

TEST_F(FirewallCommands, TheBoundPortCountsAfterAFallbackTheConfiguredOneWithoutAService) {
    write_config(config(18555));
    // No service runs yet, so the configured 18555 is used.
    EXPECT_EQ(refresh(), FirewallState::blocked);
    ASSERT_TRUE(runtime.block_on(firewall_allow(app)));

    // The preferred port is taken, so the service falls back to another one.
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port, which this acceptor then holds until the test
    // ends.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
    write_config(config(taken.local_endpoint().port()));
    ASSERT_TRUE(start_backend(app, config(taken.local_endpoint().port())));
    const std::uint16_t bound = running_port();
    ASSERT_NE(bound, taken.local_endpoint().port());
    refresh();
    ASSERT_TRUE(runtime.block_on(firewall_allow(app)));

    // Each half leaves two entries: the direct refresh and the one that firewall_allow does after
    // the helper.
    EXPECT_THAT(firewall->ports(), ::testing::ElementsAre(18555, 18555, bound, bound));
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args.at(1), "--firewall-port=18555");
    EXPECT_EQ(calls[1].args.at(1), "--firewall-port=" + std::to_string(bound));
}

TEST_F(FirewallCommands, AllowRejections) {
    // Exit code 2 means that permission was refused and has its own text and log message. Exit
    // code 1 and the timeout share the failed message and differ in the reason after the colon.
    struct Case {
        Result<ElevatedExit, ElevatedStartError> outcome;
        std::string rejection;
        std::string log_message;
    } cases[] = {
        {ElevatedExit{ElevatedExit::Kind::exited, 2},
         "Windows did not grant permission \u2013 the firewall rule was not added.",
         "firewall allow cancelled at the UAC prompt"},
        {ElevatedExit{ElevatedExit::Kind::exited, 1},
         "The firewall rule could not be added: helper exit code 1 (see the log)",
         "firewall allow failed"},
        {ElevatedExit{ElevatedExit::Kind::timed_out, 0},
         "The firewall rule could not be added: the helper did not finish in time",
         "firewall allow failed"},
    };
    for (const auto& c : cases) {
        runner->answer(c.outcome);
        // Two cases share a log message, so each compares with the count before its own run.
        const auto before = logs.with_message(c.log_message).size();
        auto reply = runtime.block_on(firewall_allow(app));
        ASSERT_TRUE(reply);
        ASSERT_FALSE(*reply);
        EXPECT_EQ(reply->error(), c.rejection);
        EXPECT_EQ(logs.with_message(c.log_message).size(), before + 1) << c.log_message;
    }
    // The state is not read after a failed helper run.
    EXPECT_EQ(firewall->policies_made(), 0);
    auto failed = logs.with_message("firewall allow failed");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].level, log::Level::error);
    EXPECT_EQ(marvolin::testing::LogCapture::field(failed[0], "error"),
              "helper exit code 1 (see the log)");
    EXPECT_EQ(logs.with_message("firewall allow cancelled at the UAC prompt")[0].level,
              log::Level::info);
}

}  // namespace
}  // namespace marvolin::desktop
