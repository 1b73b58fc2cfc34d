// The program's four windows (wizard, pairing, settings, help): what each is built from, how it
// is opened or brought back when it already exists, and what guards its life. Each label
// exists at most once; an existing window is shown again, never built twice.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/lifecycle/app_state.hpp"
#include "app/status/display_status.hpp"
#include "platform/window_host.hpp"
#include "support/error.hpp"

namespace marvolin::desktop {

inline constexpr std::string_view kWizardWindow = "wizard";
inline constexpr std::string_view kPairWindow = "pair";
inline constexpr std::string_view kSettingsWindow = "settings";
inline constexpr std::string_view kHelpWindow = "help";
// A page that has not shown its window by then is taken to have failed at it.
inline constexpr std::chrono::seconds kShowWatchdogDelay{3};
inline constexpr std::size_t kMaxHelpTopic = 40;

// The window of the table for LABEL ("wizard", "pair" or "settings"), titled in the UI
// language of now.
platform::WindowSpec window_spec(std::string_view label);
// The help window at TOPIC, in the UI language of now.
platform::WindowSpec help_window_spec(std::string_view topic);

// The help page that explains what the status shows.
std::string help_topic_for(const DisplayStatus& shown);

// Settings when a phone is paired, else pairing (which falls back to the wizard).
void open_start_window(const AppHandle& app);
// The same choice, for a second start of the program; runs on the main thread.
void reopen_start_window(const AppHandle& app);
// The only opener whose failure reaches its caller: setup ends with it.
Result<void, std::string> open_wizard_window(const AppHandle& app);
// Without a service both open the wizard instead; failures are logged.
void open_pairing_window(const AppHandle& app);
void open_settings_window(const AppHandle& app);
// A topic that is not a help topic opens "start"; without one the help follows the shown
// status.
void open_help_window(const AppHandle& app, std::optional<std::string> topic);

// A window as its watchdog thread holds it: its label and what reaches it.
struct WatchedWindow {
    std::string label;
    std::shared_ptr<platform::WindowHost> windows;
    std::shared_ptr<platform::MainThreadPoster> main_thread;
    std::shared_ptr<platform::BlockingSleeper> sleeper;
};
// The watchdog thread's body.
void window_show_watchdog(const WatchedWindow& window,
                          std::shared_ptr<const std::atomic<bool>> close_requested);

}  // namespace marvolin::desktop
