// The window openers the tray, setup and commands call. Each runs on the main thread and
// shows an existing window again instead of making a second one.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "support/error.hpp"

namespace marvolin::desktop {

// Settings when a phone is paired, else pairing (the wizard without a service).
void open_start_window(const AppHandle& app);
Result<void, std::string> open_wizard_window(const AppHandle& app);
void open_pairing_window(const AppHandle& app);
void open_settings_window(const AppHandle& app);
// Without a topic the help follows the shown status.
void open_help_window(const AppHandle& app, std::optional<std::string> topic);

}  // namespace marvolin::desktop
