// Injectable clocks: every rule that depends on time reads it through a Clock, so tests can
// move time by hand instead of sleeping.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace marvolin {

using MonotonicInstant = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    // Wall time, for what is stored or shown.
    virtual SystemTime system_now() const = 0;
    // Never goes back, for measuring spans.
    virtual MonotonicInstant monotonic_now() const = 0;
};

// The machine's clocks.
std::shared_ptr<const Clock> system_clock();

// A clock that moves only when told. Thread-safe.
class FakeClock final : public Clock {
public:
    // Starts at an arbitrary fixed monotonic instant and the given wall time.
    explicit FakeClock(SystemTime system_start = SystemTime{std::chrono::hours(24 * 365 * 56)});

    SystemTime system_now() const override;
    MonotonicInstant monotonic_now() const override;

    // Moves both clocks forward by D.
    void advance(std::chrono::nanoseconds d);
    // Sets the wall clock alone, as when the user changes the time of day.
    void set_system(SystemTime t);

private:
    mutable std::mutex mutex_;
    SystemTime system_;
    MonotonicInstant monotonic_;
};

}  // namespace marvolin
