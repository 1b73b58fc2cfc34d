/*
 * Checks how starts of the program find each other through a folder: a gate that one process
 * holds, a Unix socket on which the running instance takes data handed over by a later start, and
 * the choice of the private folder for them. The receiver works from the GLib main loop, so a test
 * has to iterate the loop before a sender is accepted, read or answered. A frame is two 32-bit
 * words in the machine's byte order, the tag and the data's length, followed by the data. An
 * accepted frame is answered with one byte of value 1, a refused one by hanging up.
 */
#include "platform/linux/unix_single_start.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "log_targets.hpp"
#include "platform/fake/fake_platform.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::platform::linux_os {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGate = "app.marvolin-start-gate";
constexpr std::string_view kSocket = "app.marvolin-sic";

// A frame as the receiver's callback got it. The data is copied, since the callback is given only
// a view.
struct Received {
    std::uint32_t tag = 0;
    std::string data;
};

// Gives each test its own folder, so sockets and gates of different tests never meet. The
// callbacks add to received while the test's thread iterates the main loop, which is why the
// vector has no lock.
class UnixSingleStartTest : public ::testing::Test {
protected:
    // Sends from another thread while this one runs the main loop, as in the program.
    bool send_from_other_thread(std::uint32_t tag, std::string data) {
        // send waits for the acknowledgement, which the receiver gives only while the loop runs;
        // sending on this thread would therefore wait for itself. The result is false if no
        // instance was found, the frame was refused or no answer came within 5 s. delivered needs
        // no atomic, as it is read only after the join.
        std::atomic<bool> done{false};
        bool delivered = false;
        std::thread sender([&] {
            auto instance = make_single_start(dir.path())->find_instance(kSocket);
            delivered = instance && instance->send(tag, data, 5000ms);
            done = true;
        });
        while (!done) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::yield();
        }
        sender.join();
        return delivered;
    }
    // Records every frame but accepts only tag 1542, so a refused frame still shows up in
    // received. The caller must keep the returned receiver, because listening ends when it is
    // destroyed.
    Result<std::unique_ptr<InstanceReceiver>, std::string> listen() {
        return listen_for_hand_overs(dir.path(), kSocket,
                                     [this](std::uint32_t tag, std::string_view data) {
                                         received.push_back({tag, std::string(data)});
                                         return tag == 1542;
                                     });
    }
    Result<std::unique_ptr<InstanceReceiver>, std::string> listen_accepting_every_tag(
        HandOverLimits limits) {
        return listen_for_hand_overs(
            dir.path(), kSocket,
            [this](std::uint32_t tag, std::string_view data) {
                received.push_back({tag, std::string(data)});
                return true;
            },
            limits);
    }

    marvolin::testing::TempDir dir;
    std::vector<Received> received;
};

TEST_F(UnixSingleStartTest, GateIsHeldUntilItsOwnerEnds) {
    // Two pipes order the steps: the child reports on ready whether it got the gate, then keeps
    // living until the parent closes the writing end of release. The child closes its own copy of
    // that end first, or its read would never see the end of the pipe.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);
        // The returned pointer is gone after this statement, yet the gate has to stay held for as
        // long as the child lives.
        const bool owner = make_single_start(dir.path())->open_gate(kGate) == GateOpen::owner;
        char c = owner ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        (void)::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    auto second = make_single_start(dir.path());
    EXPECT_EQ(second->open_gate(kGate), GateOpen::held);
    EXPECT_FALSE(second->try_take_gate());
    ::close(release[1]);  // the owner ends; the kernel lets go of its lock
    int status = 0;
    // Closing the pipe only lets the child go on. Waiting for its end makes sure the lock is gone
    // before the gate is tried again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(second->try_take_gate());
    for (int fd : {ready[0], ready[1], release[0]}) {
        ::close(fd);
    }
}

TEST_F(UnixSingleStartTest, HandOverReachesTheReceiverAndIsAcknowledged) {
    EXPECT_EQ(make_single_start(dir.path())->find_instance(kSocket), nullptr);
    auto receiver = listen();
    ASSERT_TRUE(receiver) << receiver.error();
    // The length of 10 counts the zero byte at the end, so the comparison below also shows that
    // zeros in the data survive the hand-over.
    const std::string text("/w|/p|a|b\0", 10);
    EXPECT_TRUE(send_from_other_thread(1542, text));
    EXPECT_FALSE(send_from_other_thread(7, "x"));  // refused: no acknowledgement
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].tag, 1542u);
    EXPECT_EQ(received[0].data, text);

    // A second receiver of the same name is refused while the first one listens.
    EXPECT_FALSE(listen());
}

TEST_F(UnixSingleStartTest, OversizedFrameIsDroppedUnread) {
    auto receiver = listen();
    ASSERT_TRUE(receiver);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const auto path = (dir.path() / kSocket).string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            // The header announces 65,537 bytes, one more than 64 KiB, and none of them follow.
            const std::uint32_t header[2] = {1542, 64 * 1024 + 1};
            (void)::send(fd, header, sizeof(header), MSG_NOSIGNAL);
            char ack = 0;
            (void)::recv(fd, &ack, 1, 0);  // ends when the receiver hangs up
        }
        ::close(fd);
        done = true;
    });
    while (!done) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::yield();
    }
    sender.join();
    EXPECT_TRUE(received.empty());
}

TEST_F(UnixSingleStartTest, SocketLeftByAnEndedInstanceIsReplaced) {
    {
        // Binding creates the socket file and closing does not remove it, which leaves what an
        // instance that ended without tidying up would leave.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const auto path = (dir.path() / kSocket).string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);  // the file stays, nobody listens
    }
    // The leftover file must not count as a running instance: listening has to succeed, and the
    // hand-over below shows that the new socket is the one being reached.
    auto receiver = listen();
    ASSERT_TRUE(receiver) << receiver.error();
    EXPECT_TRUE(send_from_other_thread(1542, std::string("/w|/p\0", 6)));
}

// Runs what the main loop has ready: the receiver's accepts, reads and deadlines.
void serve() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// A sender of the test's own on this thread: the receiver is served between its steps.
class RawSender {
public:
    explicit RawSender(const std::filesystem::path& socket)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path and its ending zero must fit into sun_path, which has 108 bytes on Linux.
        std::memcpy(addr.sun_path, socket.c_str(), socket.native().size() + 1);
        // The kernel completes the connection as soon as it is queued at the listener, so
        // connected says nothing about whether the receiver has taken this sender. The serve that
        // follows gives it the chance to.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        serve();
    }
    ~RawSender() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send_bytes(std::string_view bytes) {
        (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        serve();
    }
    void send_frame(std::uint32_t tag, std::string_view data) {
        // Header and data leave in one send: tag 1542 with "/w|/p" makes 8 + 5 = 13 bytes.
        const std::uint32_t header[2] = {tag, static_cast<std::uint32_t>(data.size())};
        send_bytes(std::string(reinterpret_cast<const char*>(header), sizeof(header)) +
                   std::string(data));
    }
    // Serves the receiver until it answers: its ack byte, or 0 when it hung up without one.
    // None when it has not answered within 10 s.
    std::optional<int> answer() {
        for (int i = 0; i < 1000; ++i) {
            serve();
            pollfd p{fd_, POLLIN, 0};
            // The short wait lets the loop be served again every 10 ms, so deadlines of the
            // receiver can expire while this sender waits for them.
            if (::poll(&p, 1, 10) > 0) {
                char c = 0;
                // A closed and a reset connection both count as hung up.
                return ::recv(fd_, &c, 1, 0) == 1 ? int{c} : 0;
            }
        }
        return std::nullopt;
    }
    // Whether the receiver has answered or hung up, looking once.
    bool answered_now() {
        serve();
        pollfd p{fd_, POLLIN, 0};
        // A hang-up makes the socket readable too, so true covers both the acknowledgement and the
        // end of the connection.
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_;
    bool connected_ = false;
};

TEST_F(UnixSingleStartTest, ASenderWithoutItsFrameInTimeIsHungUpOn) {
    // A frame has 200 ms to arrive here, which keeps the test short, and 16 senders may be
    // connected at once.
    auto receiver = listen_accepting_every_tag(HandOverLimits{200ms, 16});
    ASSERT_TRUE(receiver) << receiver.error();
    RawSender idle(dir / kSocket);
    RawSender partial(dir / kSocket);
    // The view made from this literal stops at its zero, so two of the header's eight bytes are
    // sent: 06 06, how 1542 (0x0606) begins on a little-endian machine. Having sent something must
    // not spare this sender from the deadline.
    partial.send_bytes("\x06\x06\0");
    EXPECT_EQ(idle.answer(), 0);
    EXPECT_EQ(partial.answer(), 0);
    EXPECT_TRUE(received.empty());

    // The two senders that ran out of time must not have stopped the receiver from taking others.
    RawSender prompt(dir / kSocket);
    prompt.send_frame(1542, "/w|/p");
    EXPECT_EQ(prompt.answer(), 1);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(UnixSingleStartTest, SendersBeyondSixteenAreHungUpOnAtOnce) {
    auto receiver = listen();
    ASSERT_TRUE(receiver) << receiver.error();
    std::vector<std::unique_ptr<RawSender>> held;
    // Each constructor serves the loop, so every sender has been taken before the next one
    // connects.
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<RawSender>(dir / kSocket));
        ASSERT_TRUE(held.back()->connected()) << i;
    }
    RawSender seventeenth(dir / kSocket);
    EXPECT_EQ(seventeenth.answer(), 0);
    // Turning the seventeenth away must not cost any of the sixteen its connection.
    for (auto& s : held) {
        EXPECT_FALSE(s->answered_now());
    }
    // A place that comes free is taken by the next sender.
    held.pop_back();
    // The receiver learns of the closed connection only when the loop runs; without this the next
    // sender could still be the seventeenth.
    serve();
    RawSender next(dir / kSocket);
    next.send_frame(1542, "/w|/p");
    EXPECT_EQ(next.answer(), 1);
}

// Out of descriptors the waiting sender cannot be taken: the listener rests rather than wake
// the loop again at once, and takes the sender once descriptors are free again.
TEST_F(UnixSingleStartTest, OutOfDescriptorsTheListenerRestsThenTakesTheSender) {
    // The third limit is the listener's rest of 500 ms, long enough for the second look at the
    // loop below to fall within it.
    auto receiver = listen_accepting_every_tag(HandOverLimits{5000ms, 16, 500ms});
    ASSERT_TRUE(receiver) << receiver.error();
    // Made before the limit is lowered, as no socket could be opened afterwards.
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    // The limit is one above the highest number allowed, so client itself is the last usable one:
    // if it is 9, the limit is 10. Opening files until that fails then fills the gaps below it.
    low.rlim_cur = static_cast<rlim_t>(client) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;  // every free number below the limit
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        fillers.push_back(fd);
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = (dir.path() / kSocket).string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Connecting needs no new descriptor in this process, but accepting does. The sender therefore
    // waits in the listener's queue and the accept fails.
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;

    // May block until the listener wakes for the waiting sender and fails to take it.
    const bool tried = connected && g_main_context_iteration(nullptr, TRUE);
    // The sender still waits, so the listening socket is still readable. If the listener went on
    // watching it, this look would find work at once.
    const bool woke_again = g_main_context_iteration(nullptr, FALSE);
    // Descriptors and limit are restored before anything is asserted, so a failed check does not
    // leave the tests after it without descriptors.
    for (int fd : fillers) {
        ::close(fd);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(tried);
    EXPECT_FALSE(woke_again) << "the listener woke the loop again at once";

    const std::uint32_t header[2] = {1542, 5};
    const std::string frame =
        std::string(reinterpret_cast<const char*>(header), sizeof(header)) + "/w|/p";
    // A queued connection can already be written to; the bytes wait until the receiver takes it.
    ASSERT_EQ(::send(client, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    // Allows about 10 s for the listener's rest to pass and the frame to be read.
    for (int i = 0; i < 1000 && received.empty(); ++i) {
        serve();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(received.size(), 1u) << "the sender was never taken";
    ::close(client);
}

TEST_F(UnixSingleStartTest, AnotherUsersSenderIsNotHeard) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: no other user to send as";
    }
    auto receiver = listen();
    ASSERT_TRUE(receiver) << receiver.error();
    // Open to everyone on the file system, so only the peer check stands in the way.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(dir / kSocket, std::filesystem::perms::all);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char result = 'x';
        // The group goes first, because a process that has given up root may no longer change it.
        if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const auto path = (dir / kSocket).string();
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
                const std::uint32_t header[2] = {1542, 5};
                (void)::send(fd, header, sizeof(header), MSG_NOSIGNAL);
                (void)::send(fd, "/w|/p", 5, MSG_NOSIGNAL);
                char ack = 0;
                // The letter names the step that was reached: a for acknowledged, h for hung up
                // on, c for no connection and x for a user that could not be changed. Only h shows
                // that the receiver itself turned the sender away.
                result = ::recv(fd, &ack, 1, 0) == 1 ? 'a' : 'h';  // acknowledged, hung up
            } else {
                result = 'c';
            }
        }
        (void)::write(out[1], &result, 1);
        ::_exit(0);
    }
    ::close(out[1]);
    char result = 0;
    // Serves the receiver while the child talks to it, for about 10 s. The parent has closed its
    // writing end of the pipe, so a child that dies without a letter ends the read and fails the
    // check instead of blocking it.
    for (int i = 0; i < 2000; ++i) {
        serve();
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            ASSERT_EQ(::read(out[0], &result, 1), 1);
            break;
        }
    }
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(result, 'h');
    EXPECT_TRUE(received.empty());
}

TEST(RuntimeDir, TheFirstFolderOfThisUserAloneNeverASharedOne) {
    namespace fs = std::filesystem;
    const bool root = ::geteuid() == 0;
    // One arrangement of folders and the folder that must be chosen from it. A case without
    // refused expects no warning.
    struct Case {
        const char* what;
        std::function<void(const fs::path& base, fake::FakeEnvironment& env)> arrange;
        const char* expected;  // below the case's folder
        // The folder passed over (below the case's folder) and a part of the warning's reason.
        const char* refused = nullptr;
        const char* reason = nullptr;
    };
    // The cases keep pointers into this string, so it has to outlive them and stay unchanged.
    const std::string own = "tmp/marvolin-" + std::to_string(::geteuid());
    // The mode is set separately because the process's umask would take bits away from a newly
    // created folder.
    auto make = [](const fs::path& p, fs::perms mode) {
        fs::create_directories(p);
        fs::permissions(p, mode);
    };
    // The order of choice is XDG_RUNTIME_DIR, then marvolin-UID under tmp, then run in the data
    // folder. A folder that others can use is passed over with a warning, while a missing one is
    // passed over or made without any.
    const Case cases[] = {
        {"private runtime folder",
         [&](const fs::path& b, fake::FakeEnvironment& env) {
             make(b / "xdg", fs::perms::owner_all);
             env.set("XDG_RUNTIME_DIR", (b / "xdg").string());
         },
         "xdg"},
        {"no runtime folder: one made under tmp", [](const fs::path&, fake::FakeEnvironment&) {},
         own.c_str()},
        {"shared runtime folder",
         [&](const fs::path& b, fake::FakeEnvironment& env) {
             make(b / "xdg", fs::perms::all);
             env.set("XDG_RUNTIME_DIR", (b / "xdg").string());
         },
         own.c_str(), "xdg", "mode 0777"},
        {"folder under tmp open to others",
         [&](const fs::path& b, fake::FakeEnvironment&) { make(b / own, fs::perms::all); },
         "data/run", own.c_str(), "mode 0777"},
        {"folder under tmp is a link",
         [&](const fs::path& b, fake::FakeEnvironment&) {
             make(b / "elsewhere", fs::perms::owner_all);
             // The link's target is private and would do by itself, so only its being a link can
             // be the reason for the refusal.
             fs::create_directory_symlink(b / "elsewhere", b / own);
         },
         "data/run", own.c_str(), "symbolic link"},
        {"folder under tmp made by another user",
         [&](const fs::path& b, fake::FakeEnvironment&) {
             make(b / own, fs::perms::owner_all);
             // Only root can give a folder away. For other users the folder stays their own, and
             // the case then expects it to be accepted without a warning.
             if (root) {
                 ASSERT_EQ(::chown((b / own).c_str(), 65534, 65534), 0);
             }
         },
         root ? "data/run" : own.c_str(), root ? own.c_str() : nullptr, "uid 65534"},
    };
    for (const auto& c : cases) {
        marvolin::testing::TempDir base;
        fs::create_directories(base / "tmp");
        fs::create_directories(base / "data");
        fake::FakeEnvironment env;
        c.arrange(base.path(), env);
        marvolin::testing::LogCapture capture;
        auto dir = runtime_dir(env, base / "data", kSocket, std::nullopt, base / "tmp");
        ASSERT_TRUE(dir) << c.what << ": " << dir.error();
        EXPECT_EQ(*dir, base / c.expected) << c.what;
        // Holds for folders that were found and for those just made: the owner has every right and
        // nobody else has any.
        EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::mask, fs::perms::owner_all) << c.what;

        auto warnings = capture.with_message("runtime folder refused");
        ASSERT_EQ(warnings.size(), c.refused ? 1u : 0u) << c.what;
        if (c.refused) {
            const auto& w = warnings[0];
            EXPECT_EQ(w.level, log::Level::warn) << c.what;
            EXPECT_EQ(w.target, log_target::instance) << c.what;
            using marvolin::testing::LogCapture;
            EXPECT_EQ(LogCapture::field(w, "folder"), (base / c.refused).string()) << c.what;
            EXPECT_THAT(LogCapture::field(w, "reason").value_or(""), ::testing::HasSubstr(c.reason))
                << c.what;
        }
    }

    // Nothing will do.
    marvolin::testing::TempDir base;
    fake::FakeEnvironment env;
    // Neither the data folder nor tmp exists and no runtime folder is set. The call has to fail
    // rather than create the missing parents.
    EXPECT_FALSE(runtime_dir(env, base / "no-data", kSocket, std::nullopt, base / "no-tmp"));
}

TEST(RuntimeDir, ALaterStartFindsTheInstanceOfItsDataFolderWhereTheFoldersChangedMeanwhile) {
    namespace fs = std::filesystem;
    marvolin::testing::TempDir base;
    fs::create_directories(base / "tmp");
    fs::create_directories(base / "data");
    fake::FakeEnvironment env;
    // The variable names a folder that does not exist yet; it is made halfway through the test.
    env.set("XDG_RUNTIME_DIR", (base / "xdg").string());
    const fs::path record = base / "data" / "instance.lock";
    // Reads the record afresh on each call, as every new start would, and turns a failure into an
    // empty path that matches no expected folder.
    auto later = [&] {
        return runtime_dir(env, base / "data", kSocket, recorded_runtime_dir(record), base / "tmp")
            .value_or("");
    };
    // The runtime folder is missing at the first start, which notes where it listens instead...
    auto first =
        runtime_dir(env, base / "data", kSocket, recorded_runtime_dir(record), base / "tmp");
    ASSERT_TRUE(first) << first.error();
    const fs::path fallback = base / "tmp" / ("marvolin-" + std::to_string(::geteuid()));
    ASSERT_EQ(*first, fallback);
    // Somebody must really listen here, because a recorded folder is preferred only while an
    // instance can be found in it.
    auto receiver = listen_for_hand_overs(*first, kSocket,
                                          [](std::uint32_t, std::string_view) { return true; });
    ASSERT_TRUE(receiver) << receiver.error();
    ASSERT_TRUE(record_runtime_dir(record, *first));
    EXPECT_EQ(recorded_runtime_dir(record), fallback);

    // ...and the session makes the runtime folder during its run: a later start still meets it,
    fs::create_directory(base / "xdg");
    fs::permissions(base / "xdg", fs::perms::owner_all);
    marvolin::testing::LogCapture capture;
    EXPECT_EQ(later(), fallback);
    EXPECT_TRUE(capture.with_message("runtime folder refused").empty());
    // while a start on another data folder keeps to its own.
    EXPECT_EQ(runtime_dir(env, base / "other", kSocket, std::nullopt, base / "tmp").value_or(""),
              base / "xdg");

    // Once the instance has ended, starts use the runtime folder again.
    receiver->reset();
    // The record still names the folder under tmp, but nobody listens there any more, so the usual
    // order applies again.
    EXPECT_EQ(later(), base / "xdg");
    // A record that names no folder is none.
    marvolin::testing::write_file(record, "relative/path\n");
    EXPECT_EQ(recorded_runtime_dir(record), std::nullopt);
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
