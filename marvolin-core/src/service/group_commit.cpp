#include "service/group_commit.hpp"

namespace marvolin::service {

Result<void> GroupCommit::wait_durable(std::uint64_t version) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (durable_ >= version) {
            return {};
        }
        if (!writing_) {
            writing_ = true;
            lock.unlock();
            // The snapshot is taken after the caller's change, so it holds that change.
            Result<void> result;
            std::uint64_t written = 0;
            if (auto snapshot = snapshot_()) {
                written = snapshot->version;
                result = write_(snapshot->bytes);
            } else {
                result = fail(snapshot.error());
            }
            lock.lock();
            writing_ = false;
            ++batches_;
            last_version_ = written;
            last_result_ = result;
            if (result && written > durable_) {
                durable_ = written;
            }
            done_.notify_all();
            return result;
        }
        const std::uint64_t seen = batches_;
        done_.wait(lock, [&] { return batches_ != seen; });
        // A failed write that held this change fails its caller; a later good one clears it.
        if (durable_ < version && !last_result_ && last_version_ >= version) {
            return last_result_;
        }
    }
}

}  // namespace marvolin::service
