/*
 * Checks the queue between the callers that log and the thread that writes. Lines go in through
 * try_send, which refuses a line when there is no room, and drain and stop wait for the output up
 * to a time limit. BlockedLines stops the writer thread at a known point, so a full queue and a
 * stuck output can be produced without relying on timing.
 */
#include "app/log/log_writer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace marvolin::desktop::logging {
namespace {

using namespace std::chrono_literals;

// Holds the writer thread inside its first write until released.
class BlockedLines final : public LineWriter {
public:
    void write_line(std::string_view line) override {
        std::unique_lock lock(mutex_);
        lines_.emplace_back(line);
        entered_ = true;
        changed_.notify_all();
        // The wait lets go of the mutex, so the test can call release or lines meanwhile.
        // released_ is never reset, so later writes pass straight through.
        changed_.wait(lock, [&] { return released_; });
    }
    void wait_entered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool entered_ = false;
    bool released_ = false;
};

// With room for three, "1" to "3" fill the queue while "0" is being written; "4" and "5" are
// refused and counted, and the older lines stay.
TEST(NonBlockingWriter, DropsTheNewLineWhenTheQueueIsFull) {
    auto out = std::make_unique<BlockedLines>();
    auto* lines = out.get();
    auto writer = NonBlockingWriter::start(std::move(out), 3);
    ASSERT_TRUE(writer.has_value());
    auto& w = **writer;

    ASSERT_TRUE(w.try_send("0"));
    lines->wait_entered();  // the writer holds "0"; the queue is empty again
    EXPECT_TRUE(w.try_send("1"));
    EXPECT_TRUE(w.try_send("2"));
    EXPECT_TRUE(w.try_send("3"));
    EXPECT_FALSE(w.try_send("4"));
    EXPECT_FALSE(w.try_send("5"));
    EXPECT_EQ(w.dropped(), 2u);

    lines->release();
    // Stop can succeed only after the release, since it waits for the queued lines to be written.
    EXPECT_TRUE(w.stop(std::chrono::hours(1)));
    EXPECT_EQ(lines->lines(), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_FALSE(w.try_send("after stop"));
}

class CollectedLines final : public LineWriter {
public:
    explicit CollectedLines(std::vector<std::string>& into) : into_(into) {}
    void write_line(std::string_view line) override { into_.emplace_back(line); }

private:
    std::vector<std::string>& into_;
};

TEST(NonBlockingWriter, StopWritesOutEveryQueuedLineInOrder) {
    // Outlives the writer in the inner block, which is gone before the lines are read.
    std::vector<std::string> written;
    {
        auto writer = NonBlockingWriter::start(std::make_unique<CollectedLines>(written));
        ASSERT_TRUE(writer.has_value());
        for (int i = 0; i < 10'000; ++i) {
            // Each send must be accepted, so this relies on the default queue taking 10'000 quick
            // lines without a drop.
            ASSERT_TRUE((*writer)->try_send(std::to_string(i)));
        }
        EXPECT_TRUE((*writer)->stop(std::chrono::hours(1)));
    }
    ASSERT_EQ(written.size(), 10'000u);
    for (int i = 0; i < 10'000; ++i) {
        ASSERT_EQ(written[i], std::to_string(i));
    }
}

TEST(NonBlockingWriter, DrainWritesOutWhatIsQueuedAndKeepsTakingLines) {
    std::vector<std::string> written;
    auto writer = NonBlockingWriter::start(std::make_unique<CollectedLines>(written));
    ASSERT_TRUE(writer.has_value());
    auto& w = **writer;
    // The second round is the point: it shows that the writer goes on after a drain.
    for (const char* line : {"a", "b"}) {
        ASSERT_TRUE(w.try_send(line));
        ASSERT_TRUE(w.drain(std::chrono::hours(1)));
    }
    EXPECT_EQ(written, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(w.stop(std::chrono::hours(1)));
}

TEST(NonBlockingWriter, DrainAndStopGiveUpOnAStuckWriter) {
    auto out = std::make_unique<BlockedLines>();
    auto* lines = out.get();
    auto writer = NonBlockingWriter::start(std::move(out), 3);
    ASSERT_TRUE(writer.has_value());
    (*writer)->try_send("stuck");
    // Makes sure the thread is inside the write, so neither call below can finish early.
    lines->wait_entered();
    EXPECT_FALSE((*writer)->drain(1ms));
    EXPECT_FALSE((*writer)->stop(1ms));
    // Lets the thread out of its wait; otherwise it would stay there for good.
    lines->release();
}

}  // namespace
}  // namespace marvolin::desktop::logging
