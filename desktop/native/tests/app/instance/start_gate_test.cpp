/*
 * Drives the check that lets one instance run at a time, using a fake gate, clock and sleeper, so
 * that waits of up to 15 s take no real time. A start that finds the gate held looks for the
 * running instance and sends it its folder and arguments, takes the gate over once that is free,
 * or gives up. The data folder's lock is waited for in a similar way, and a process that does not
 * get it ends. The last tests follow the handed-over text from writing through reading to the
 * receiver's callback.
 */
#include "app/instance/start_gate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_targets.hpp"
#include "platform/fake/fake_shell_platform.hpp"
#include "platform/fake/fake_single_start.hpp"
#include "testing/log_capture.hpp"

namespace marvolin::desktop {
namespace {

using namespace std::chrono_literals;
using platform::GateOpen;
using platform::fake::FakeSingleStart;

class StartGateTest : public ::testing::Test {
protected:
    // The struct carries raw pointers to the fixture's members, so it must not outlive the test
    // that asked for it.
    StartGateServices services(std::string activation_token = {}) {
        return StartGateServices{&system, clock.get(), &sleeper, args, std::move(activation_token)};
    }
    GateEnd pass() { return pass_start_gate("app.marvolin", services()); }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : logs.records()) {
            // Only lines with the instance target count, so comparing the whole list is not upset
            // by what other parts log.
            if (r.target == log_target::instance) {
                out.push_back(r.message);
            }
        }
        return out;
    }
    std::optional<std::string> field(std::string_view message, std::string_view name) const {
        auto lines = logs.with_message(message);
        // No value equals no expected string, so a check on a field also fails when its message
        // was never logged.
        if (lines.empty()) {
            return std::nullopt;
        }
        return marvolin::testing::LogCapture::field(lines.front(), name);
    }

    marvolin::testing::LogCapture logs;
    // Must stay above the sleeper, which is built from it: members are initialised in the order
    // they are declared. Both share this clock, so a requested sleep moves the time the tests
    // read.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    platform::fake::FakeBlockingSleeper sleeper{clock};
    FakeSingleStart system;
    std::vector<std::string> args{"/opt/marvolin/marvolin-desktop", "--autostart"};
};

TEST_F(StartGateTest, FirstStartOwnsTheGate) {
    EXPECT_EQ(pass(), GateEnd::owner);
    // The gate's name is the app id with "-start-gate" added. Whoever owns it at once has no
    // reason to search for another instance.
    EXPECT_EQ(system.gate_names, (std::vector<std::string>{"app.marvolin-start-gate"}));
    EXPECT_EQ(messages(), (std::vector<std::string>{"start gate"}));
    EXPECT_EQ(field("start gate", "already"), "false");
    EXPECT_TRUE(system.searched_names.empty());
}

TEST_F(StartGateTest, WithoutAGateTheStartGoesOnAndSaysWhereAndWhy) {
    // Unavailable is not the same as held: nobody is known to be running, so the start neither
    // searches nor waits, and the missing gate is only a warning.
    system.gate = GateOpen::unavailable;
    EXPECT_FALSE(start_gate("app.marvolin", services()));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"no single-start gate; this start goes on without one"}));
    EXPECT_EQ(logs.records().back().level, log::Level::warn);
    EXPECT_EQ(field("no single-start gate; this start goes on without one", "error"),
              "/run/user/1000/gate: Read-only file system");
    EXPECT_TRUE(system.searched_names.empty());
}

TEST_F(StartGateTest, RunningInstanceIsFoundWithoutWaitingAndGetsTheStart) {
    system.gate = GateOpen::held;
    system.found_at_search = 1;
    system.cwd = "/tmp/x";
    EXPECT_EQ(pass(), GateEnd::handed_over);
    // The first search comes before the first sleep, so an instance that is already up costs the
    // second start no delay.
    EXPECT_TRUE(sleeper.requested().empty());
    EXPECT_EQ(system.searched_names, (std::vector<std::string>{"app.marvolin-sic"}));
    ASSERT_EQ(system.sent().size(), 1u);
    const auto sent = system.sent()[0];
    EXPECT_EQ(sent.tag, 1542u);
    EXPECT_EQ(sent.timeout, 5000ms);
    // The length is given because the text holds a NUL that would otherwise end the string early:
    // 6 for the folder, 30 for the program, 11 for the argument, two bars and the NUL make 50.
    EXPECT_EQ(sent.data, std::string("/tmp/x|/opt/marvolin/marvolin-desktop|--autostart\0", 50));
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "start gate", "start gate: handed over to the running instance"}));
    EXPECT_EQ(field("start gate", "already"), "true");
    EXPECT_EQ(field("start gate: handed over to the running instance", "delivered"), "true");
}

TEST_F(StartGateTest, TheHandOverCarriesTheLaunchsActivationToken) {
    system.gate = GateOpen::held;
    system.found_at_search = 1;
    system.cwd = "/tmp/x";
    EXPECT_EQ(pass_start_gate("app.marvolin", services("launcher-7_TIME42")), GateEnd::handed_over);
    ASSERT_EQ(system.sent().size(), 1u);
    // The same 50 bytes as without a token, then 17 for "activation-token=", 17 for the token and
    // its own NUL: 85.
    EXPECT_EQ(system.sent()[0].data,
              std::string("/tmp/x|/opt/marvolin/marvolin-desktop|--autostart\0"
                          "activation-token=launcher-7_TIME42\0",
                          85));
}

TEST_F(StartGateTest, InstanceStillStartingIsWaitedForInStepsOf100Ms) {
    system.gate = GateOpen::held;
    system.found_at_search = 30;  // 2.9 s after the first look
    EXPECT_EQ(pass(), GateEnd::handed_over);
    // Search 1 runs at once and each later one follows a sleep, so search 30 comes after 29
    // sleeps. The gate is tried once at first and again after each sleep, since its owner may also
    // end meanwhile.
    EXPECT_EQ(sleeper.requested(), std::vector<std::chrono::nanoseconds>(29, 100ms));
    EXPECT_EQ(system.tries, 1 + 29);
}

TEST_F(StartGateTest, OwnerGoneOrEndingTakesTheGateOver) {
    system.gate = GateOpen::held;
    // The very first try succeeds here, which is logged as "gone"; a success after waiting gets
    // the "ended while starting" message instead.
    system.taken_at_try = 1;
    EXPECT_EQ(pass(), GateEnd::took_over);
    EXPECT_EQ(messages(), (std::vector<std::string>{"start gate",
                                                    "previous instance gone, starting normally"}));

    FakeSingleStart later;
    later.gate = GateOpen::held;
    later.taken_at_try = 4;  // the first try and two waits find it held
    // A fresh fake resets the counts of tries and searches. Assigning into the member keeps its
    // address, which the services point to.
    system = std::move(later);
    EXPECT_EQ(pass(), GateEnd::took_over);
    // Tries 1 to 3 find the gate held and each is followed by a search; try 4 succeeds before a
    // fourth search is made.
    EXPECT_EQ(system.searched_names.size(), 3u);
    EXPECT_EQ(messages().back(), "previous instance ended while starting, taking over");
}

TEST_F(StartGateTest, OwnerHangingGivesUpAfter15Seconds) {
    system.gate = GateOpen::held;
    const auto start = clock->monotonic_now();
    EXPECT_EQ(pass(), GateEnd::gave_up);
    EXPECT_EQ(clock->monotonic_now() - start, 15s);
    // One search per 100 ms from 0 to 14.9 s makes 150; the sleep after the last one reaches the
    // 15 s limit.
    EXPECT_EQ(system.searched_names.size(), 150u);
    EXPECT_TRUE(system.sent().empty());
    auto lines =
        logs.with_message("another instance is still starting after 15 s; leaving it alone");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
}

TEST_F(StartGateTest, UnansweredHandOverIsLoggedAsNotDelivered) {
    system.gate = GateOpen::held;
    system.found_at_search = 1;
    system.delivers = false;
    // The result is the same as for an answered hand-over: the running instance was found, so this
    // start does not go on by itself. Only the log field tells the two apart.
    EXPECT_EQ(pass(), GateEnd::handed_over);
    EXPECT_EQ(field("start gate: handed over to the running instance", "delivered"), "false");
}

class DataLockTest : public StartGateTest {
protected:
    DataLockEnd take() {
        // No arguments and no token: the lock is only waited for, and there is nothing to hand
        // over.
        return take_data_lock(StartGateServices{&system, clock.get(), &sleeper, {}, {}}, "/data");
    }
};

TEST_F(DataLockTest, AFreeLockIsTakenAtOnce) {
    EXPECT_EQ(take(), DataLockEnd::owner);
    EXPECT_EQ(system.gate_names, (std::vector<std::string>{"instance.lock"}));
    EXPECT_TRUE(sleeper.requested().empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(DataLockTest, AnEndingHolderIsWaitedForThenAHangingOneFor15Seconds) {
    system.gate = GateOpen::held;
    system.taken_at_try = 3;
    EXPECT_EQ(take(), DataLockEnd::owner);
    // Here a sleep comes before each counted try, so success at try 3 means three sleeps, 300 ms
    // in all.
    EXPECT_EQ(sleeper.requested(), std::vector<std::chrono::nanoseconds>(3, 100ms));
    EXPECT_EQ(field("data folder in use by another instance, waiting", "data_dir"), "/data");

    FakeSingleStart hanging;
    hanging.gate = GateOpen::held;
    system = std::move(hanging);
    // The clock has already moved on through the first wait, so the 15 s are measured from here
    // and not from the start of the test.
    const auto start = clock->monotonic_now();
    EXPECT_EQ(take(), DataLockEnd::in_use);
    EXPECT_EQ(clock->monotonic_now() - start, 15s);
    auto lines = logs.with_message("another instance uses the data folder; leaving it alone");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
}

TEST_F(DataLockTest, TheProcessEndsWhereTheLockIsNotHad) {
    const StartGateServices services{&system, clock.get(), &sleeper, {}, {}};
    system.gate = GateOpen::held;
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test
    // program. A lock held by another instance is a normal end with code 0 and no error text.
    EXPECT_EXIT(hold_data_folder(services, "/data"), ::testing::ExitedWithCode(0),
                ::testing::Not(::testing::HasSubstr("could not")));
    system.gate = GateOpen::unavailable;
    // A lock that cannot be opened at all is a real failure with code 101. The matcher reads the
    // child's stderr, so the log is sent there first; the sink change stays in the child.
    EXPECT_EXIT(
        {
            log::set_sink(log::stderr_sink());
            hold_data_folder(services, "/data");
        },
        ::testing::ExitedWithCode(101),
        ::testing::HasSubstr(" ERROR marvolin_desktop_lib::instance: the start cannot go on "
                             "error=the data folder could not be locked: /data\n"));
}

TEST(HandOverText, ReadsBackAsSentWithBarsSplittingArguments) {
    const std::vector<std::string> args{"/opt/m", "a|b", ""};
    const auto text = hand_over_text("/home/u", args);
    // Bars inside an argument are not escaped. "a|b" therefore goes in as one argument and comes
    // back as two, while the empty last argument survives as the empty piece after the final bar.
    EXPECT_EQ(text, std::string("/home/u|/opt/m|a|b|\0", 20));
    auto start = read_hand_over(1542, text);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->cwd, "/home/u");
    EXPECT_EQ(start->args, (std::vector<std::string>{"/opt/m", "a", "b", ""}));

    EXPECT_FALSE(read_hand_over(1543, text));
    // Nothing after the first NUL is taken as an argument, so "junk|y" is dropped. An empty folder
    // is accepted and does not make the text invalid.
    auto no_cwd = read_hand_over(1542, std::string("|x\0junk|y", 9));
    ASSERT_TRUE(no_cwd);
    EXPECT_EQ(no_cwd->cwd, "");
    EXPECT_EQ(no_cwd->args, (std::vector<std::string>{"x"}));
}

TEST(HandOverText, AnActivationTokenFollowsTheNulWhereOldReceiversStopReading) {
    const std::vector<std::string> args{"/opt/m"};
    const auto text = hand_over_text("/w", args, "id_TIME5");
    EXPECT_EQ(text, std::string("/w|/opt/m\0activation-token=id_TIME5\0", 36));
    auto start = read_hand_over(1542, text);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->args, args);
    EXPECT_EQ(start->activation_token, "id_TIME5");

    struct Case {
        const char* what;
        std::string data;
        const char* token;
    };
    // A bad or absent token never spoils the hand-over: folder and arguments are still read and
    // the token is just empty. Unknown fields are skipped, and the last field may lack its NUL.
    const Case cases[] = {
        {"an older start, without fields", std::string("/w|/opt/m\0", 10), ""},
        {"an unknown field first", std::string("/w|/opt/m\0later=1\0activation-token=t\0", 37),
         "t"},
        {"a token without its NUL", std::string("/w|/opt/m\0activation-token=t", 28), "t"},
        {"a token with a control character", std::string("/w|/opt/m\0activation-token=a\nb\0", 31),
         ""},
        {"an empty token", std::string("/w|/opt/m\0activation-token=\0", 28), ""},
        {"a token too long",
         "/w|/opt/m" + std::string(1, '\0') + "activation-token=" + std::string(4097, 'x'), ""},
    };
    for (const auto& c : cases) {
        auto read = read_hand_over(1542, c.data);
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(read->args, args) << c.what;
        EXPECT_EQ(read->activation_token, c.token) << c.what;
    }
    // A token that is none is not sent.
    EXPECT_EQ(hand_over_text("/w", args, "a\tb"), std::string("/w|/opt/m\0", 10));
}

TEST(SecondStartReceiver, PassesOnlyHandOversOnAndAcceptsThem) {
    std::vector<SecondStart> starts;
    auto receive = second_start_receiver([&](SecondStart s) { starts.push_back(std::move(s)); });
    // The text would split well enough, but the tag is not 1542, so it is refused and the callback
    // is not called.
    EXPECT_FALSE(receive(7, "a|b"));
    EXPECT_TRUE(receive(1542, std::string("/w|/p|--autostart\0", 18)));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].cwd, "/w");
    EXPECT_EQ(starts[0].args, (std::vector<std::string>{"/p", "--autostart"}));
}

}  // namespace
}  // namespace marvolin::desktop
