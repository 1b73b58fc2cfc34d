#include "platform/linux/unix_single_start.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/fake/fake_platform.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::platform::linux_os {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGate = "app.marvolin-start-gate";
constexpr std::string_view kSocket = "app.marvolin-sic";

struct Received {
    std::uint32_t tag = 0;
    std::string data;
};

class UnixSingleStartTest : public ::testing::Test {
protected:
    // Sends from another thread while this one runs the main loop, as in the program.
    bool send_from_other_thread(std::uint32_t tag, std::string data) {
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
    Result<std::unique_ptr<InstanceReceiver>, std::string> listen() {
        return listen_for_hand_overs(dir.path(), kSocket,
                                     [this](std::uint32_t tag, std::string_view data) {
                                         received.push_back({tag, std::string(data)});
                                         return tag == 1542;
                                     });
    }

    marvolin::testing::TempDir dir;
    std::vector<Received> received;
};

TEST_F(UnixSingleStartTest, GateIsHeldUntilItsOwnerEnds) {
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);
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
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const auto path = (dir.path() / kSocket).string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);  // the file stays, nobody listens
    }
    auto receiver = listen();
    ASSERT_TRUE(receiver) << receiver.error();
    EXPECT_TRUE(send_from_other_thread(1542, std::string("/w|/p\0", 6)));
}

TEST(RuntimeDir, TheFirstFolderOfThisUserAloneNeverASharedOne) {
    namespace fs = std::filesystem;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<void(const fs::path& base, fake::FakeEnvironment& env)> arrange;
        const char* expected;  // below the case's folder
    };
    const std::string own = "tmp/marvolin-" + std::to_string(::geteuid());
    auto make = [](const fs::path& p, fs::perms mode) {
        fs::create_directories(p);
        fs::permissions(p, mode);
    };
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
         own.c_str()},
        {"folder under tmp open to others",
         [&](const fs::path& b, fake::FakeEnvironment&) { make(b / own, fs::perms::all); },
         "data/run"},
        {"folder under tmp is a link",
         [&](const fs::path& b, fake::FakeEnvironment&) {
             make(b / "elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink(b / "elsewhere", b / own);
         },
         "data/run"},
        {"folder under tmp made by another user",
         [&](const fs::path& b, fake::FakeEnvironment&) {
             make(b / own, fs::perms::owner_all);
             if (root) {
                 ASSERT_EQ(::chown((b / own).c_str(), 65534, 65534), 0);
             }
         },
         root ? "data/run" : own.c_str()},
    };
    for (const auto& c : cases) {
        marvolin::testing::TempDir base;
        fs::create_directories(base / "tmp");
        fs::create_directories(base / "data");
        fake::FakeEnvironment env;
        c.arrange(base.path(), env);
        auto dir = runtime_dir(env, base / "data", base / "tmp");
        ASSERT_TRUE(dir) << c.what << ": " << dir.error();
        EXPECT_EQ(*dir, base / c.expected) << c.what;
        EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::mask, fs::perms::owner_all) << c.what;
    }

    // Nothing will do: no start goes on unlocked.
    marvolin::testing::TempDir base;
    fake::FakeEnvironment env;
    EXPECT_FALSE(runtime_dir(env, base / "no-data", base / "no-tmp"));
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
