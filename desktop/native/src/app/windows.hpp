// Opening the program's windows: each at most once, found by its label and brought back when
// it is already open.
#pragma once

#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "platform/window_host.hpp"

namespace marvolin::desktop {

// The settings window when a phone is paired, else the pairing window.
void open_start_window(const AppHandle& app);
// The only opener with a result: set-up ends with its error.
platform::WindowResult<> open_wizard_window(const AppHandle& app);
// These log their failures; without a running service they open the wizard.
void open_pairing_window(const AppHandle& app);
void open_settings_window(const AppHandle& app);
// TOPIC is the help page's anchor; none picks one from the shown status.
void open_help_window(const AppHandle& app, std::optional<std::string> topic);

}  // namespace marvolin::desktop
