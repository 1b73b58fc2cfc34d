/*
 * Tests one attempt at a store update and the schedule that repeats such attempts. An attempt asks
 * the store for updates, then whether they can go in silently, then registers the restart and
 * installs; the fakes record these steps, so the tests can see where it stopped. The schedule gets
 * its sleeper, its receiving test, its attempt and its stop condition from outside, which lets it
 * run to the end without real waiting.
 */
#include "app/updates/store_update.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_shell_platform.hpp"
#include "platform/fake/fake_update.hpp"
#include "testing/log_capture.hpp"

namespace marvolin::desktop {
namespace {

namespace fake = platform::fake;
using namespace std::chrono_literals;

const platform::SystemCallError kDenied{0x80070005, "Access is denied."};

class StoreUpdateInstallTest : public ::testing::Test {
protected:
    // Reads the two members at the time of the call, so a test can put in new fakes between
    // attempts.
    Result<StoreUpdateOutcome, platform::SystemCallError> attempt() {
        return store_update_install(StoreServices{store, restart});
    }
    marvolin::testing::LogCapture logs;
    std::shared_ptr<fake::FakeStore> store = std::make_shared<fake::FakeStore>();
    std::shared_ptr<fake::FakeRestartRegistration> restart =
        std::make_shared<fake::FakeRestartRegistration>();
};

TEST_F(StoreUpdateInstallTest, OutcomesAndTheirLogForms) {
    struct Case {
        std::size_t updates;
        bool silent;
        std::string log_form;
        std::vector<std::string> calls;
        bool registered;
    };
    // The rows stop one step later each time: nothing found, found but not silent, installed. The
    // restart is registered in the last row alone.
    const Case cases[] = {
        {0, true, "NoUpdate", {"context", "find"}, false},
        {2, false, "NotSilent", {"context", "find", "can_silently"}, false},
        {2,
         true,
         "Installed(\"StorePackageUpdateState(3)\")",
         {"context", "find", "can_silently", "install"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log_form);
        // New fakes for each row, because the recorded calls would otherwise pile up from row to
        // row.
        store = std::make_shared<fake::FakeStore>();
        restart = std::make_shared<fake::FakeRestartRegistration>();
        store->updates = c.updates;
        store->silent = c.silent;
        auto outcome = attempt();
        ASSERT_TRUE(outcome) << outcome.error().text();
        EXPECT_EQ(log_form(*outcome), c.log_form);
        EXPECT_EQ(store->calls(), c.calls);
        EXPECT_EQ(restart->registered(), c.registered ? std::vector<std::string>{"--autostart"}
                                                      : std::vector<std::string>{});
    }
    auto installing = logs.with_message(
        "Store update available, installing; Windows restarts the app afterwards");
    // The log capture spans all three rows, yet one line is expected: the second row also finds
    // two updates, but it stops before installing.
    ASSERT_EQ(installing.size(), 1u);
    EXPECT_EQ(installing[0].target, "marvolin_desktop_lib::store_update");
    EXPECT_EQ(logs.field(installing[0], "count"), "2");
}

TEST_F(StoreUpdateInstallTest, FailuresEndTheAttemptAtOnce) {
    store->updates = 1;
    restart->failure = kDenied;
    // Registration comes after the silent check and before the install, so its failure leaves
    // three recorded calls.
    auto refused = attempt();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Access is denied. (0x80070005)");
    // Without the restart registration nothing is installed.
    EXPECT_EQ(store->calls(), (std::vector<std::string>{"context", "find", "can_silently"}));

    store = std::make_shared<fake::FakeStore>();
    store->find_failure = platform::SystemCallError{0x80072EE7, ""};
    auto failed = attempt();
    ASSERT_FALSE(failed);
    // With an empty message the text is the bare code, without the brackets it has after a
    // message.
    EXPECT_EQ(failed.error().text(), "0x80072EE7");
}

TEST(StoreUpdateScheduleTest, DelaysPostponementsAndLogLines) {
    marvolin::testing::LogCapture logs;
    auto clock = std::make_shared<FakeClock>();
    fake::FakeBlockingSleeper sleeper(clock);
    // The waits follow from this list. After the first 180 s two true answers cost 600 s each; the
    // three false ones let an attempt run, with 21,600 s (6 h) between attempts and none after the
    // last.
    std::vector<bool> receiving = {true, true, false, false, false};
    std::size_t tests = 0;
    std::vector<Result<StoreUpdateOutcome, platform::SystemCallError>> outcomes = {
        StoreNoUpdate{}, fail(kDenied), StoreInstalled{"StorePackageUpdateState(3)"}};
    std::size_t attempts = 0;
    store_update_schedule(
        sleeper, [&] { return receiving.at(tests++); }, [&] { return outcomes.at(attempts++); },
        [&] { return attempts < outcomes.size(); });

    const std::vector<std::chrono::nanoseconds> expected = {180s, 600s, 600s, 21'600s, 21'600s};
    EXPECT_EQ(sleeper.requested(), expected);
    auto checks = logs.with_message("Store update check");
    // Two of the three attempts succeed. The failed one in the middle is logged as a warning and
    // does not end the schedule.
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].level, log::Level::info);
    EXPECT_EQ(checks[0].target, "marvolin_desktop_lib::store_update");
    EXPECT_EQ(logs.field(checks[0], "outcome"), "NoUpdate");
    EXPECT_EQ(logs.field(checks[1], "outcome"), "Installed(\"StorePackageUpdateState(3)\")");
    auto failed = logs.with_message("Store update check failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log::Level::warn);
    EXPECT_EQ(logs.field(failed[0], "error"), "Access is denied. (0x80070005)");
}

}  // namespace
}  // namespace marvolin::desktop
