#include "server/handlers/block_writer.hpp"

#include <utility>

#include "server/handlers/common.hpp"
#include "support/await_callback.hpp"

namespace marvolin::server {

// Owned by the write job. A job that was refused (the runtime stops) or gave up half-way
// leaves blocks in line that will never be written: that is a failed write.
struct BlockWriter::JobEnd {
    explicit JobEnd(std::shared_ptr<BlockWriter> w) : writer(std::move(w)) {}
    JobEnd(JobEnd&&) noexcept = default;
    JobEnd& operator=(JobEnd&&) = delete;
    ~JobEnd() {
        if (!writer) {
            return;
        }
        std::function<void()> wakeup;
        {
            std::lock_guard lock(writer->mutex_);
            writer->job_running_ = false;
            if (!writer->failed_) {
                writer->failed_ = job_failed_error<IoError>();
            }
            writer->give_back_in_line();
            wakeup = writer->take_wakeup();
        }
        let_go(std::move(wakeup));
    }

    // Ends the job's share of the writer, then resumes the connection. Touches nothing of the
    // writer afterwards, which may be gone by then.
    void let_go(std::function<void()> wakeup) {
        writer.reset();
        if (wakeup) {
            wakeup();
        }
    }

    std::shared_ptr<BlockWriter> writer;  // empty once the job let go
};

std::unique_ptr<WriteBlock> WriteBlockPool::take() {
    std::lock_guard lock(mutex_);
    taken_ = true;
    if (idle_.empty()) {
        return std::make_unique<WriteBlock>();
    }
    auto block = std::move(idle_.back());
    idle_.pop_back();
    return block;
}

void WriteBlockPool::give_back(std::unique_ptr<WriteBlock> block) {
    std::lock_guard lock(mutex_);
    if (block && idle_.size() < kept) {
        idle_.push_back(std::move(block));
    }
}

bool WriteBlockPool::release_if_unused() {
    std::vector<std::unique_ptr<WriteBlock>> released;
    std::lock_guard lock(mutex_);
    if (!std::exchange(taken_, false)) {
        released.swap(idle_);
    }
    return !released.empty();
}

std::size_t WriteBlockPool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

BlockWriter::BlockWriter(Runtime& runtime, storage::AppendFile file, std::shared_ptr<void> lease,
                         std::shared_ptr<WriteBlockPool> pool)
    : runtime_(runtime),
      file_(std::move(file)),
      lease_(std::move(lease)),
      pool_(std::move(pool)),
      filling_(pool_->take()),
      handed_end_(file_.position()) {
    filling_->start_at(handed_end_);
}

BlockWriter::~BlockWriter() {
    pool_->give_back(std::move(filling_));
    for (auto& block : empty_) {
        pool_->give_back(std::move(block));
    }
}

std::shared_ptr<BlockWriter> BlockWriter::create(Runtime& runtime, storage::AppendFile file,
                                                 std::shared_ptr<void> lease,
                                                 std::shared_ptr<WriteBlockPool> pool) {
    return std::shared_ptr<BlockWriter>(
        new BlockWriter(runtime, std::move(file), std::move(lease), std::move(pool)));
}

asio::awaitable<Result<void>> BlockWriter::hand_on() {
    if (!put_in_line()) {
        std::lock_guard lock(mutex_);
        co_return take_news();
    }
    if (!filling_ && blocks_ < 1 + blocks_in_line) {
        filling_ = pool_->take();
        ++blocks_;
    }
    auto news = Result<void>{};
    if (filling_) {
        std::lock_guard lock(mutex_);
        news = take_news();
    } else {
        // A failed write gives every block back, so there is always one to take then.
        news = co_await wait_until([this] { return !empty_.empty(); });
        std::lock_guard lock(mutex_);
        filling_ = std::move(empty_.back());
        empty_.pop_back();
    }
    filling_->start_at(handed_end_);
    co_return news;
}

asio::awaitable<Result<void>> BlockWriter::finish() {
    (void)put_in_line();  // after a failed write, the wait below reports it
    auto news = co_await wait_until([this] { return !job_running_; });
    // No job runs or can start now. The job that ended may not have let go of its share yet,
    // so the lease goes here, not with the last share.
    lease_.reset();
    co_return news;
}

asio::awaitable<void> BlockWriter::drop_rest() {
    (void)co_await wait_until([this] { return !job_running_; });
    lease_.reset();  // as in finish
}

bool BlockWriter::put_in_line() {
    if (filling_->empty()) {
        return true;
    }
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (failed_) {
            return false;
        }
        handed_end_ += filling_->bytes().size();
        in_line_.push_back(std::move(filling_));
        start = !std::exchange(job_running_, true);
    }
    if (start) {
        start_job();
    }
    return true;
}

void BlockWriter::start_job() {
    (void)runtime_.submit_blocking(
        [end = JobEnd(shared_from_this())]() mutable { end.let_go(end.writer->write_in_line()); });
}

std::function<void()> BlockWriter::write_in_line() {
    for (;;) {
        const WriteBlock* block = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (in_line_.empty() || failed_) {
                job_running_ = false;
                return take_wakeup();
            }
            block = in_line_.front().get();
        }
        auto wrote = file_.write_all(block->bytes());
        std::lock_guard lock(mutex_);
        if (wrote) {
            written_ += block->bytes().size();
            empty_.push_back(std::move(in_line_.front()));
            in_line_.pop_front();
        } else {
            // Nothing after a failed write may land, or the file would have a hole.
            failed_ = std::move(wrote.error());
            give_back_in_line();
        }
        if (auto wakeup = take_wakeup()) {
            wakeup();  // only posts
        }
    }
}

asio::awaitable<Result<void>> BlockWriter::wait_until(std::function<bool()> ready) {
    co_await await_callback<>([this, &ready](std::function<void()> resume) {
        std::unique_lock lock(mutex_);
        if (ready()) {
            lock.unlock();
            resume();
            return;
        }
        waiter_ = Waiter{ready, std::move(resume)};
    });
    std::lock_guard lock(mutex_);
    co_return take_news();
}

Result<void> BlockWriter::take_news() {
    written_seen_ = written_;
    if (failed_) {
        return fail(*failed_);
    }
    return {};
}

void BlockWriter::give_back_in_line() {
    for (auto& waiting : in_line_) {
        empty_.push_back(std::move(waiting));
    }
    in_line_.clear();
}

std::function<void()> BlockWriter::take_wakeup() {
    if (!waiter_ || !waiter_->ready()) {
        return {};
    }
    auto resume = std::move(waiter_->resume);
    waiter_.reset();
    return resume;
}

}  // namespace marvolin::server
