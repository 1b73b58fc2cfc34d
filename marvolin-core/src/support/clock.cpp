/*
 * Tells the time from the standard library's clocks or from two stored values moved by hand.
 * FakeClock guards both values with one mutex, but each reader locks separately, so an advance can
 * fall between two reads.
 */
#include "support/clock.hpp"

namespace marvolin {

namespace {

class RealClock final : public Clock {
public:
    SystemTime system_now() const override { return std::chrono::system_clock::now(); }
    MonotonicInstant monotonic_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
    // Stateless, so one shared instance is no shared mutable state.
    static const auto clock = std::make_shared<const RealClock>();
    return clock;
}

FakeClock::FakeClock(SystemTime system_start)
    : system_(system_start), monotonic_(MonotonicInstant{std::chrono::hours(1000)}) {}

SystemTime FakeClock::system_now() const {
    std::lock_guard lock(mutex_);
    return system_;
}

MonotonicInstant FakeClock::monotonic_now() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    // Truncates to the wall clock's tick: with microsecond ticks, 1500 ns adds 1 µs here and 1500
    // ns below.
    system_ += std::chrono::duration_cast<SystemTime::duration>(d);
    monotonic_ += d;
}

void FakeClock::set_system(SystemTime t) {
    std::lock_guard lock(mutex_);
    system_ = t;
}

}  // namespace marvolin
