// The setup step the event loop runs once before any window exists: web runtime check, tray
// icon and menu, the shell's tasks, the settings with the service start, and the test-mode
// pairing file or the first window. Also the handlers that live as long as the tray.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lifecycle/app_state.hpp"
#include "app/texts/ui_text.hpp"
#include "platform/keep_awake.hpp"
#include "platform/tray.hpp"
#include "support/error.hpp"

namespace marvolin::desktop {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Marvolin";
inline constexpr std::string_view kAutostartArg = "--autostart";
inline constexpr std::string_view kPairPayloadFile = "pair-payload.json";
inline constexpr std::chrono::seconds kSecondStartGrace{8};
inline constexpr std::uint32_t kStartupTaskActivation = 1020;
inline constexpr std::string_view kStatusEntryId = "status";

// The parts of the world setup and the tray handlers reach beyond App. The loops of other
// parts are started through hooks so that setup can be tested without them.
struct SetupServices {
    std::shared_ptr<platform::TrayFactory> tray;
    std::shared_ptr<platform::KeepAwake> keep_awake;
    // The process's arguments, the program path first.
    std::vector<std::string> args;
    // The installed web runtime's version, or the failure; none: the runtime is linked in.
    std::function<Result<std::string, std::string>()> web_runtime_version;
    // The missing-runtime message box: true for OK.
    std::function<bool(std::string_view text, std::string_view caption)> ask_missing_runtime;
    // The activation kind of a packaged start; none when it cannot be read.
    std::function<std::optional<std::uint32_t>()> activation_kind;
    std::function<void(int code)> exit;

    std::function<void(const AppHandle&)> start_firewall_loop;
    std::function<void(const AppHandle&)> start_update_loop;
    std::function<void(const AppHandle&)> start_store_update_thread;
    std::function<void(const AppHandle&)> check_for_updates;
    std::function<bool(const AppHandle&)> take_update_relaunch_marker;
    std::function<Result<void, std::string>(const AppHandle&)> open_target_folder;
};

// The eleven entries of the tray menu in LANGUAGE.
std::vector<platform::TrayMenuEntry> tray_menu(UiLanguage& language, bool packaged);

// The setup step; the error is a failure of the tray or of the wizard window, which stops the
// program. Every other failure is logged and setup goes on.
Result<void, std::string> setup_app(const AppHandle& app,
                                    std::shared_ptr<const SetupServices> services);

void on_tray_click(const AppHandle& app, const platform::TrayEvent& event);
void on_tray_menu(const AppHandle& app, const SetupServices& services, std::string_view id);
// A second start of the program handed over its start; never opens a window itself. Its
// ACTIVATION_TOKEN (may be empty) goes to the window host for the window that comes forward.
void on_second_instance(const AppHandle& app, std::string activation_token = {});

}  // namespace marvolin::desktop
