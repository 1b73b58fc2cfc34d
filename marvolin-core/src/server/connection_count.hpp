// How many connections the service holds, and whether they fell since the last look: the
// maintenance tick then gives the memory of the closed ones back.
#pragma once

#include <atomic>
#include <cstddef>

namespace marvolin::server {

class ConnectionCount {
public:
    void opened() { ++live_; }
    void closed() { --live_; }
    std::size_t live() const { return live_.load(); }

    // True when fewer connections are open than at the last look or at any opening since;
    // each fall is reported once.
    bool fell_since_last_look() {
        std::size_t now = live_.load();
        std::size_t peak = peak_.exchange(now);
        return now < peak;
    }
    // Called after each opening, so that a burst that came and went between two looks counts.
    void note_peak() {
        std::size_t now = live_.load();
        std::size_t peak = peak_.load();
        while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
        }
    }

private:
    std::atomic<std::size_t> live_{0};
    std::atomic<std::size_t> peak_{0};
};

}  // namespace marvolin::server
