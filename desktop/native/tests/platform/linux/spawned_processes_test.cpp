/*
 * Checks how the program starts others: the helper run that starts a copy of the program and waits
 * for it up to a limit, and the plain runner that collects a command's output. A shell script
 * written to the temporary folder plays the copy and leaves files there for the test to read. A
 * helper run that reaches its limit is not killed, so the time-out test follows the script to its
 * end through such files.
 */
#include "platform/linux/spawned_processes.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "testing/temp_dir.hpp"

namespace marvolin::desktop::platform::linux_os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The helper run starts SELF as the same user; these tests stand in a script for it.
class HelperRun : public ::testing::Test {
protected:
    // Writes the script to the same path each time, so a test can have one script at once. The
    // owner's execute permission is needed, as the file is started directly.
    fs::path script(const std::string& body) {
        const auto path = dir / "helper";
        testing::write_file(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    Result<ElevatedExit, ElevatedStartError> run(const fs::path& self,
                                                 std::chrono::milliseconds limit = 60s) {
        const std::array<std::string, 1> args{"--firewall-allow"};
        return SpawnHelperRunner(self).run_elevated("/opt/m/marvolin-desktop", args, limit);
    }

    testing::TempDir dir;
};

TEST_F(HelperRun, ExitCodeOfTheCopyWithItsArguments) {
    // printf repeats its format for each argument, so the file holds the script's path, a bar, and
    // then every argument followed by a bar. An extra or missing argument would show.
    const auto self =
        script("printf '%s|' \"$0\" \"$@\" > \"" + (dir / "argv").string() + "\"; exit 3");
    auto r = run(self);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, ElevatedExit::Kind::exited);
    EXPECT_EQ(r->code, 3u);
    // The shell sees the script's path as $0; the argument list is exactly the switch.
    EXPECT_THAT(testing::read_file(dir / "argv"), ::testing::EndsWith("|--firewall-allow|"));
}

TEST_F(HelperRun, DescriptorsAboveTwoAreClosedInTheCopy) {
    // Inheritable on purpose, and high enough not to meet the shell's own descriptors.
    const int low = ::open("/dev/null", O_RDONLY);
    const int fd = ::fcntl(low, F_DUPFD, 50);
    ::close(low);
    ASSERT_GE(fd, 50);
    // The script looks for the descriptor among its own open ones and exits with 9 if it was
    // inherited.
    auto r = run(script("[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 9; exit 0"));
    ::close(fd);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0u);
}

// Whether PID is no longer a child of ours waiting to be reaped.
bool reaped(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT only looks and leaves an ended child in place, so this check cannot do the reaping
    // it is testing for. The call succeeds while the child runs or waits as a zombie, and gives
    // ECHILD once somebody has reaped it.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
           errno == ECHILD;
}

TEST_F(HelperRun, TimeOutLeavesTheCopyRunningAndReapsItOnceItEnds) {
    const auto go = dir / "go";
    const auto done = dir / "done";
    const auto pid_file = dir / "pid";
    // The script notes its process id, waits for the go file and then makes the done file. It
    // cannot end before the test writes go, so the 50 ms limit is certain to pass first.
    auto r = run(script("echo $$ > '" + pid_file.string() + "'; while [ ! -e '" + go.string() +
                        "' ]; do sleep 0.05; done; touch '" + done.string() + "'"),
                 50ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, ElevatedExit::Kind::timed_out);
    testing::write_file(go, "");
    bool finished = false;
    for (int i = 0; i < 2000 && !finished; ++i) {
        std::this_thread::sleep_for(5ms);
        finished = fs::exists(done);
    }
    ASSERT_TRUE(finished) << "the copy never went on after the time-out";
    // The id is complete by now, because the script wrote it before it made the done file.
    const pid_t pid = std::stoi(testing::read_file(pid_file));
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        std::this_thread::sleep_for(5ms);
        gone = reaped(pid);
    }
    EXPECT_TRUE(gone) << "the ended copy was left a zombie";
}

TEST_F(HelperRun, AStartFailureCarriesTheOsErrorText) {
    auto r = run(dir / "missing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ElevatedStartError::Kind::failed);
    EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
}

TEST(SpawnProcessRunner, OutputOfStandardOutOnlyAndTheExitCode) {
    SpawnProcessRunner runner;
    const std::array<std::string, 2> args{"-c", "echo out; echo err >&2; read x || exit 4"};
    auto r = runner.run("sh", args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "out\n");
    EXPECT_EQ(r->exit_code, 4);  // standard input is empty
    const std::array<std::string, 2> killed{"-c", "kill -9 $$"};
    // An end by signal is reported as shells do it, 128 plus the signal's number, here 137.
    EXPECT_EQ(runner.run("sh", killed)->exit_code, 128 + 9);
    // A program that cannot be found is a failed start and not a result with an exit code.
    EXPECT_FALSE(runner.run("no-such-program-here", {}));
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
