#include "service/group_commit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace marvolin::service {
namespace {

// A state of numbered changes and a fake disk that holds the last snapshot written.
struct FakeState {
    std::mutex mutex;
    std::vector<int> changes;
    std::uint64_t version = 0;

    std::mutex disk_mutex;
    std::vector<int> disk;
    int writes = 0;
    std::function<bool(int)> write_ok = [](int) { return true; };

    std::uint64_t change(int n) {
        std::lock_guard lock(mutex);
        changes.push_back(n);
        return ++version;
    }

    bool on_disk(int n) {
        std::lock_guard lock(disk_mutex);
        return std::find(disk.begin(), disk.end(), n) != disk.end();
    }

    GroupCommit commit() {
        return GroupCommit(
            [this]() -> Result<StateSnapshot> {
                std::lock_guard lock(mutex);
                std::string bytes;
                for (int n : changes) {
                    bytes += std::to_string(n) + ",";
                }
                return StateSnapshot{version, bytes};
            },
            [this](std::string_view bytes) -> Result<void> {
                std::lock_guard lock(disk_mutex);
                if (!write_ok(++writes)) {
                    return fail(IoError::other("disk full"));
                }
                disk.clear();
                for (std::size_t at = 0; at < bytes.size();) {
                    auto comma = bytes.find(',', at);
                    disk.push_back(std::stoi(std::string(bytes.substr(at, comma - at))));
                    at = comma + 1;
                }
                return {};
            });
    }
};

TEST(GroupCommit, AChangeWrittenWithAnotherOneReturnsWithoutAWriteOfItsOwn) {
    FakeState state;
    auto commit = state.commit();
    auto first = state.change(1);
    auto second = state.change(2);
    ASSERT_TRUE(commit.wait_durable(first));
    EXPECT_TRUE(state.on_disk(1) && state.on_disk(2));
    ASSERT_TRUE(commit.wait_durable(second));
    EXPECT_EQ(state.writes, 1);
}

// Many threads change the state at once: each finds its change on the disk when it returns.
// (That writes are shared shows the test above, where the order is known.)
TEST(GroupCommit, EveryCallerFindsItsChangeOnTheDisk) {
    FakeState state;
    auto commit = state.commit();
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    std::atomic<int> missing = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                int n = t * kRounds + r;
                if (!commit.wait_durable(state.change(n)) || !state.on_disk(n)) {
                    ++missing;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(missing, 0);
}

// While writes fail, no caller is told its change is on the disk, whether it wrote or waited;
// the next good write holds the earlier changes too.
TEST(GroupCommit, AFailedWriteFailsEveryCallerWhoseChangeItHeld) {
    FakeState state;
    auto commit = state.commit();
    std::atomic<bool> failing = true;
    state.write_ok = [&](int) { return !failing.load(); };
    constexpr int kThreads = 6;
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            if (!commit.wait_durable(state.change(t))) {
                ++failed;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failed, kThreads);
    EXPECT_TRUE(state.disk.empty());

    failing = false;
    ASSERT_TRUE(commit.wait_durable(state.change(99)));
    for (int n : {0, 1, 2, 3, 4, 5, 99}) {
        EXPECT_TRUE(state.on_disk(n)) << n;
    }
}

}  // namespace
}  // namespace marvolin::service
