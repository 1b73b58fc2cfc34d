// Stand-ins until the window openers are built: they open nothing.
#include "app/windows.hpp"

namespace marvolin::desktop {

void open_start_window(const AppHandle&) {}

platform::WindowResult<> open_wizard_window(const AppHandle&) {
    return {};
}

void open_pairing_window(const AppHandle&) {}

void open_settings_window(const AppHandle&) {}

void open_help_window(const AppHandle&, std::optional<std::string>) {}

}  // namespace marvolin::desktop
