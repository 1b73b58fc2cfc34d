/*
 * Holds one process-wide instant that is written at most once; readers get nothing until that
 * write has finished.
 */
#include "app/startup/start_instant.hpp"

#include <atomic>
#include <mutex>

namespace marvolin::desktop {

namespace {

// The once-cell of the start instant.
struct StartCell {
    std::once_flag once;
    std::atomic<bool> stored{false};
    MonotonicInstant value{};
};

StartCell& cell() {
    static StartCell c;
    return c;
}

}  // namespace

void store_start_instant(MonotonicInstant now) {
    std::call_once(cell().once, [now] {
        cell().value = now;
        // Set after the value and paired with the acquire load in start_instant(), so a reader
        // that sees true also sees the whole value.
        cell().stored.store(true, std::memory_order_release);
    });
}

std::optional<MonotonicInstant> start_instant() {
    if (!cell().stored.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    return cell().value;
}

}  // namespace marvolin::desktop
