// The bytes of one PATCH on their way to the upload's temporary file: gathered into 1 MiB
// blocks on the connection's thread and written in order by one job at a time on the blocking
// pool. A few blocks wait in line, so the disk, the slowest stage, never waits for the network
// or for a pool thread to wake up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "storage/temp_file.hpp"
#include "support/aligned_buffer.hpp"
#include "support/error.hpp"
#include "support/runtime.hpp"

namespace marvolin::server {

// Body bytes on their way to the file, kept in a page-aligned buffer at the same place within
// a page as in the file. So every stretch the file can take past its page cache is aligned in
// memory too, and a resumed upload's unaligned start costs one short cached write only.
class WriteBlock {
public:
    static constexpr std::size_t size = 1024 * 1024;

    // Empty, for bytes that go to the file at OFFSET.
    void start_at(std::uint64_t offset) {
        begin_ = end_ = static_cast<std::size_t>(offset % storage::AppendFile::direct_alignment);
    }
    std::span<const std::uint8_t> bytes() const {
        return buffer_.bytes().subspan(begin_, end_ - begin_);
    }
    bool empty() const { return end_ == begin_; }
    bool full() const { return end_ == buffer_.size(); }
    // Where the next bytes go; never empty, since a full block is handed on at once.
    std::span<std::uint8_t> room() { return buffer_.bytes().subspan(end_); }
    // N bytes were put into the room.
    void commit(std::size_t n) { end_ += n; }

private:
    AlignedBuffer buffer_{size};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Write blocks kept between requests: an upload sent in many PATCHes, or many small files in a
// row, would otherwise fault in fresh memory for every request. Shared by the server's
// requests; the maintenance tick lets the blocks go once no request has taken one for a while.
class WriteBlockPool {
public:
    // At most this many idle blocks are kept: every block of 16 uploads at once (a block being
    // filled and two in line each). Fewer would hand fresh memory, a page fault per page, to
    // the requests of a busy moment over and over; the maintenance tick frees them once idle.
    static constexpr std::size_t kept = 48;

    std::unique_ptr<WriteBlock> take();
    void give_back(std::unique_ptr<WriteBlock> block);
    // Frees the idle blocks unless one was taken since the last call; whether it freed any.
    bool release_if_unused();
    std::size_t idle() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<WriteBlock>> idle_;
    bool taken_ = false;  // since the last release_if_unused
};

class BlockWriter : public std::enable_shared_from_this<BlockWriter> {
public:
    // Blocks waiting for the disk besides the one being filled.
    static constexpr std::size_t blocks_in_line = 2;

    // Appends to FILE, whose length is its position, with blocks from POOL. LEASE is held until
    // finish or drop_rest has seen the last write land, or, when the connection is gone by
    // then, until the last write has landed.
    static std::shared_ptr<BlockWriter> create(Runtime& runtime, storage::AppendFile file,
                                               std::shared_ptr<void> lease,
                                               std::shared_ptr<WriteBlockPool> pool);
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // The block being filled. Called on the connection's thread only, like every member but
    // the write job.
    WriteBlock& block() { return *filling_; }

    // Hands the block being filled to the disk and takes an empty one, waiting while every
    // block is in line. The error of the first failed write: nothing after it is written.
    boost::asio::awaitable<Result<void>> hand_on();
    // Hands on what was filled and waits until every block is written; the end of the writer's
    // use but for file().
    boost::asio::awaitable<Result<void>> finish();
    // Waits until the blocks in line are written, dropping the one being filled; the end of the
    // writer's use but for file().
    boost::asio::awaitable<void> drop_rest();

    // Bytes written to the file so far, as last seen by hand_on or finish.
    std::uint64_t written() const { return written_seen_; }
    // Only once finish has returned.
    storage::AppendFile& file() { return file_; }

private:
    BlockWriter(Runtime& runtime, storage::AppendFile file, std::shared_ptr<void> lease,
                std::shared_ptr<WriteBlockPool> pool);

    struct JobEnd;
    // Moves the block being filled, unless empty, into line; false after a failed write.
    [[nodiscard]] bool put_in_line();
    void start_job();
    // Writes what waits in line; the connection's resumption, for when the job has let go.
    std::function<void()> write_in_line();
    // Waits until READY holds, checked under the lock, and takes the news.
    boost::asio::awaitable<Result<void>> wait_until(std::function<bool()> ready);
    // Under the lock: the writer's news for the connection.
    Result<void> take_news();
    // Under the lock: after a failed write, the blocks in line are empty ones again.
    void give_back_in_line();
    // Under the lock: the connection's resumption, taken out, if what it waits for has come.
    std::function<void()> take_wakeup();

    Runtime& runtime_;
    storage::AppendFile file_;  // only the write job touches it while one runs
    std::shared_ptr<void> lease_;
    std::shared_ptr<WriteBlockPool> pool_;
    std::unique_ptr<WriteBlock> filling_;
    std::size_t blocks_ = 1;          // allocated so far
    std::uint64_t handed_end_ = 0;    // the file offset after the last byte handed on
    std::uint64_t written_seen_ = 0;  // the connection's copy of written_

    std::mutex mutex_;                                 // guards what follows
    std::deque<std::unique_ptr<WriteBlock>> in_line_;  // front: being written
    std::vector<std::unique_ptr<WriteBlock>> empty_;
    bool job_running_ = false;
    std::optional<IoError> failed_;
    std::uint64_t written_ = 0;
    struct Waiter {
        std::function<bool()> ready;
        std::function<void()> resume;
    };
    std::optional<Waiter> waiter_;
};

}  // namespace marvolin::server
