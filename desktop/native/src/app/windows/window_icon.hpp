// The picture every window of the program carries: the house mark as a 64 x 64 PNG (RGBA,
// 16 bits per channel), embedded at build time.
#pragma once

#include <cstdint>
#include <span>

namespace marvolin::desktop {

std::span<const std::uint8_t> window_icon_png();

}  // namespace marvolin::desktop
