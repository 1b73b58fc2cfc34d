/*
 * Embeds the picture's bytes in the program and hands out a read-only view of them.
 */
#include "app/windows/window_icon.hpp"

namespace marvolin::desktop {

namespace {

constexpr std::uint8_t kWindowIcon[] = {
#include "app/windows/window_icon_png.inc"
};

}  // namespace

std::span<const std::uint8_t> window_icon_png() {
    return kWindowIcon;
}

}  // namespace marvolin::desktop
