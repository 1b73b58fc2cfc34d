#include "platform/linux/unix_single_start.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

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

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
