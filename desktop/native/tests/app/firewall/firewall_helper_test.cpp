/*
 * Checks how the elevated helper is started and how its end becomes success, a cancellation or a
 * failure with a text. A fake runner records each call and gives a scripted outcome, so no process
 * is started. The reading of the port from the arguments is checked too, with the saved config and
 * then the default port as fallbacks.
 */
#include "app/firewall/firewall_helper.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config.hpp"
#include "platform/fake/fake_firewall.hpp"
#include "platform/fake/fake_platform.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop {
namespace {

using platform::ElevatedExit;
using platform::ElevatedStartError;
using Kind = FirewallHelperError::Kind;

TEST(RunFirewallHelper, StartsTheExecutableWithTheSwitchThePortAndTwoMinutesOfWait) {
    platform::fake::FakeExecutablePath exe("/opt/m/marvolin-desktop");
    platform::fake::FakeElevatedRunner runner;
    // No answer is scripted here, so the success rests on the fake's default outcome.
    EXPECT_TRUE(run_firewall_helper(exe, runner, 40123));
    auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].exe, "/opt/m/marvolin-desktop");
    EXPECT_THAT(calls[0].args, ::testing::ElementsAre("--firewall-allow", "--firewall-port=40123"));
    EXPECT_EQ(calls[0].limit, std::chrono::milliseconds(120000));
}

TEST(HelperPort, ThePassedPortElseTheConfiguredOne) {
    // The folder starts without a config file, so the first lookup ends at the default port.
    marvolin::testing::TempDir data;
    using Args = std::vector<std::string>;
    EXPECT_EQ(helper_port(Args{"m", "--firewall-allow"}, data.path()), kDefaultPort);
    ASSERT_TRUE(save_config(config_path(data.path()), Config{data.path(), "PC", 18000}));
    EXPECT_EQ(helper_port(Args{"m", "--firewall-allow"}, data.path()), 18000);
    // The config still says 18000; the passed port goes before it.
    EXPECT_EQ(helper_port(Args{"m", "--firewall-allow", "--firewall-port=40123"}, data.path()),
              40123);
    // A switch that is present but unusable is an error and does not fall back to the config.
    // Valid ports go from 1 to 65535, so 0 and 65536 lie just outside, and 22x is refused as a
    // whole instead of being read as 22.
    for (const char* bad : {"--firewall-port=", "--firewall-port=0", "--firewall-port=65536",
                            "--firewall-port=22x", "--firewall-port=-1"}) {
        auto port = helper_port(Args{"m", "--firewall-allow", bad}, data.path());
        ASSERT_FALSE(port) << bad;
        EXPECT_EQ(port.error(), std::string("not a port: ") + bad);
    }
}

TEST(RunFirewallHelper, OutcomeTable) {
    // No expected error stands for success. Exit code 2 and a cancelled run both become cancelled
    // with an empty text, so the 126 is not reported. The other nonzero codes fail with the number
    // printed unsigned: 4294967295, not -1.
    struct Case {
        Result<ElevatedExit, ElevatedStartError> outcome;
        std::optional<FirewallHelperError> expected;
    } cases[] = {
        {ElevatedExit{ElevatedExit::Kind::exited, 0}, std::nullopt},
        {ElevatedExit{ElevatedExit::Kind::exited, 1},
         FirewallHelperError{Kind::failed, "helper exit code 1 (see the log)"}},
        // The helper's own answer when the user declined the authorization.
        {ElevatedExit{ElevatedExit::Kind::exited, 2}, FirewallHelperError{Kind::cancelled, ""}},
        {ElevatedExit{ElevatedExit::Kind::exited, 3},
         FirewallHelperError{Kind::failed, "helper exit code 3 (see the log)"}},
        {ElevatedExit{ElevatedExit::Kind::exited, 4294967295u},
         FirewallHelperError{Kind::failed, "helper exit code 4294967295 (see the log)"}},
        {ElevatedExit{ElevatedExit::Kind::cancelled, 126},
         FirewallHelperError{Kind::cancelled, ""}},
        {ElevatedExit{ElevatedExit::Kind::timed_out, 0},
         FirewallHelperError{Kind::failed, "the helper did not finish in time"}},
        {fail(ElevatedStartError{ElevatedStartError::Kind::no_handle, ""}),
         FirewallHelperError{Kind::failed, "no process handle for the helper"}},
        {fail(ElevatedStartError{ElevatedStartError::Kind::failed,
                                 "No such file or directory (os error 2)"}),
         FirewallHelperError{Kind::failed, "No such file or directory (os error 2)"}},
    };
    platform::fake::FakeExecutablePath exe;
    for (const auto& c : cases) {
        // A new runner for each case, so no earlier answer or call is left over.
        platform::fake::FakeElevatedRunner runner;
        runner.answer(c.outcome);
        auto r = run_firewall_helper(exe, runner, 8737);
        if (!c.expected) {
            EXPECT_TRUE(r);
        } else {
            // Stops here on an unexpected success, because error() needs a failed result.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.expected);
        }
    }
}

TEST(RunFirewallHelper, UndeterminedExecutableFailsWithOsErrorText) {
    // A lookup that fails with ENOENT, whose system message and number 2 make up the expected
    // text.
    struct NoExe final : platform::ExecutablePath {
        Result<std::filesystem::path> executable_path() const override {
            return fail(IoError::from_errno(ENOENT));
        }
    } none;
    platform::fake::FakeElevatedRunner runner;
    auto r = run_firewall_helper(none, runner, 8737);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
    // Without a path to start, the runner must not be called at all.
    EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace marvolin::desktop
