#include "server/handlers/block_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace marvolin::server {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string pattern(std::size_t len, std::size_t seed) {
    std::string out(len, '\0');
    for (std::size_t i = 0; i < len; ++i) {
        out[i] = static_cast<char>((i * 131 + seed) ^ (i >> 11));
    }
    return out;
}

// Puts TEXT into the writer in pieces of at most PIECE bytes, as a body arrives; the first
// failed hand-on ends it.
asio::awaitable<Result<void>> feed(BlockWriter& writer, std::string_view text, std::size_t piece) {
    while (!text.empty()) {
        auto room = writer.block().room();
        std::size_t n = std::min({room.size(), piece, text.size()});
        std::copy_n(text.data(), n, room.data());
        writer.block().commit(n);
        text.remove_prefix(n);
        if (writer.block().full()) {
            if (auto handed = co_await writer.hand_on(); !handed) {
                co_return handed;
            }
        }
    }
    co_return co_await writer.finish();
}

class BlockWriterTest : public ::testing::Test {
protected:
    std::shared_ptr<BlockWriter> open_writer(
        const std::filesystem::path& path, std::shared_ptr<void> lease = {},
        std::shared_ptr<WriteBlockPool> pool = std::make_shared<WriteBlockPool>()) {
        auto file = storage::AppendFile::open(path);
        EXPECT_TRUE(file) << file.error().text();
        return BlockWriter::create(runtime_, std::move(*file), std::move(lease), std::move(pool));
    }

    Runtime runtime_;
    TempDir dir_;
};

TEST_F(BlockWriterTest, WritesEveryBlockInOrderFromAnyStart) {
    // Starts on and off a page boundary; lengths short of a block, several blocks, and more
    // blocks than can wait in line at once.
    for (std::size_t start : {0UL, 4096UL, 1000UL}) {
        for (std::size_t length : {1UL, 3 * WriteBlock::size + 12345, 7 * WriteBlock::size}) {
            SCOPED_TRACE("start " + std::to_string(start) + ", length " + std::to_string(length));
            auto path = dir_.path() / "upload";
            const std::string head = pattern(start, 1);
            const std::string body = pattern(length, 2);
            write_file(path, head);
            auto writer = open_writer(path);
            auto fed = runtime_.block_on(feed(*writer, body, 100000));
            ASSERT_TRUE(fed);
            ASSERT_TRUE(*fed) << fed->error().text();
            EXPECT_EQ(writer->written(), length);
            writer->file().close();
            EXPECT_TRUE(read_file(path) == head + body);
        }
    }
}

TEST_F(BlockWriterTest, FailedWriteIsReportedAndNothingCountsAsWritten) {
    // Every write to this device fails with "no space left".
    auto writer = open_writer("/dev/full");
    auto fed = runtime_.block_on(feed(*writer, pattern(6 * WriteBlock::size, 3), 1 << 20));
    ASSERT_TRUE(fed);
    ASSERT_FALSE(*fed);
    EXPECT_NE(fed->error().text().find("space"), std::string::npos) << fed->error().text();
    EXPECT_EQ(writer->written(), 0U);
}

TEST_F(BlockWriterTest, WritesHandedOnLandAfterTheConnectionIsGoneAndOnlyThenFreeTheLease) {
    auto path = dir_.path() / "upload";
    write_file(path, "");
    auto lease = std::make_shared<int>(0);
    std::weak_ptr<int> held = lease;
    const std::string body = pattern(3 * WriteBlock::size, 4);
    {
        auto writer = open_writer(path, std::move(lease));
        auto handed = runtime_.block_on([&]() -> asio::awaitable<void> {
            for (std::size_t i = 0; i < 3; ++i) {
                auto room = writer->block().room();
                std::copy_n(body.data() + i * WriteBlock::size, room.size(), room.data());
                writer->block().commit(room.size());
                (void)co_await writer->hand_on();
            }
        }());
        ASSERT_TRUE(handed);
    }
    // The request is gone; the blocking pool still writes what it was given.
    runtime_.stop();
    EXPECT_TRUE(held.expired());
    EXPECT_TRUE(read_file(path) == body);
}

TEST_F(BlockWriterTest, PoolLendsBlocksFromRequestToRequestUntilATickFindsThemUnused) {
    auto pool = std::make_shared<WriteBlockPool>();
    auto path = dir_.path() / "upload";
    write_file(path, "");
    const std::string body = pattern(5 * WriteBlock::size, 5);
    for (int request = 0; request < 2; ++request) {
        auto lease = std::make_shared<int>(0);
        std::weak_ptr<int> held = lease;
        auto writer = open_writer(path, std::move(lease), pool);
        auto fed = runtime_.block_on(feed(*writer, body, 1 << 20));
        ASSERT_TRUE(fed && *fed);
        writer->file().close();
        writer.reset();
        // The write job let go of its share before the request went on: the next PATCH of the
        // upload must find it free.
        ASSERT_TRUE(held.expired());
        // The blocks of one request, the one being filled and those in line, come back.
        EXPECT_EQ(pool->idle(), 1 + BlockWriter::blocks_in_line);
    }
    EXPECT_TRUE(read_file(path) == body + body);

    pool->release_if_unused();  // a block was taken since the last look
    EXPECT_EQ(pool->idle(), 1 + BlockWriter::blocks_in_line);
    pool->release_if_unused();
    EXPECT_EQ(pool->idle(), 0U);

    std::vector<std::unique_ptr<WriteBlock>> many(WriteBlockPool::kept + 2);
    for (auto& block : many) {
        block = pool->take();
    }
    for (auto& block : many) {
        pool->give_back(std::move(block));
    }
    EXPECT_EQ(pool->idle(), WriteBlockPool::kept);
}

}  // namespace
}  // namespace marvolin::server
