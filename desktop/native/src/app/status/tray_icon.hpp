// The tray picture: the program's icon with a badge that follows the shown status, its arrow
// moving while files are received.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/lifecycle/app_state.hpp"
#include "app/status/display_status.hpp"
#include "platform/tray.hpp"

namespace marvolin::desktop {

inline constexpr std::chrono::milliseconds kStatusTick{400};

// The picture for STATUS's variant; for "receiving" the frame FRAME mod 3, FRAME ignored
// otherwise. The pictures are built in: one that does not decode stops the program.
platform::TrayImage tray_icon_image(const DisplayStatus& status, unsigned frame);

// The animation state the status tick carries from one pass to the next.
class StatusTick {
public:
    // The frame to show when the (variant, frame) pair changed; none when it did not.
    std::optional<unsigned> step(const DisplayStatus& status);

private:
    unsigned frame_ = 0;
    std::optional<std::pair<std::size_t, unsigned>> last_posted_;
};

// Every 400 ms, for the life of the process: posts a new picture when the pair changed.
boost::asio::awaitable<void> status_tick_loop(AppHandle app);

}  // namespace marvolin::desktop
