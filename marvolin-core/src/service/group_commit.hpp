// Group commit of one state file: every change is on the disk before its caller goes on, and
// callers that arrive while a write runs share the next write instead of writing one each.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "support/error.hpp"

namespace marvolin::service {

// The state as it stood at one version, as the bytes of its file.
struct StateSnapshot {
    std::uint64_t version = 0;
    std::string bytes;
};

class GroupCommit {
public:
    // Takes the snapshot of the current state (under the state's own lock).
    using Snapshot = std::function<Result<StateSnapshot>()>;
    // Writes a snapshot's bytes to the file (atomically).
    using Write = std::function<Result<void>(std::string_view)>;

    GroupCommit(Snapshot snapshot, Write write)
        : snapshot_(std::move(snapshot)), write_(std::move(write)) {}

    // Returns once a write of a snapshot at VERSION or later has ended: its result. A caller
    // that finds no write running writes the newest snapshot itself; the others wait for it.
    // Blocks: call it on the blocking pool only.
    Result<void> wait_durable(std::uint64_t version);

private:
    Snapshot snapshot_;
    Write write_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool writing_ = false;
    std::uint64_t batches_ = 0;  // writes ended so far
    // The version and result of the last write that ended.
    std::uint64_t last_version_ = 0;
    Result<void> last_result_;
    std::uint64_t durable_ = 0;  // the highest version written successfully
};

}  // namespace marvolin::service
