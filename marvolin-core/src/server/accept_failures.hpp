// Accept failures come in floods (a process out of descriptors fails every accept): they are
// logged at most once a second, each line with the number of failures it stands for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace marvolin::server {

class AcceptFailureLog {
public:
    using Clock = std::chrono::steady_clock;

    // Notes one failure at NOW. Returns how many failures the log line due now stands for
    // (this one and those held back since the last line), or none while a line is not due.
    std::optional<std::uint64_t> note(Clock::time_point now) {
        ++held_back_;
        if (last_line_ && now - *last_line_ < std::chrono::seconds(1)) {
            return std::nullopt;
        }
        last_line_ = now;
        return std::exchange(held_back_, 0);
    }

private:
    std::optional<Clock::time_point> last_line_;
    std::uint64_t held_back_ = 0;
};

}  // namespace marvolin::server
