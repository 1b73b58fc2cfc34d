// Stand-ins until the windows are built: each only logs what it was asked to open.
#include "app/startup.hpp"
#include "app/windows.hpp"
#include "support/log.hpp"

namespace marvolin::desktop {

void open_start_window(const AppHandle& app) {
    if (has_paired_devices(*app).value_or(false)) {
        open_settings_window(app);
    } else {
        open_pairing_window(app);
    }
}

Result<void, std::string> open_wizard_window(const AppHandle&) {
    log::info(kLogTarget, "opening wizard window");
    return {};
}

void open_pairing_window(const AppHandle&) {
    log::info(kLogTarget, "opening pairing window");
}

void open_settings_window(const AppHandle&) {
    log::info(kLogTarget, "opening settings window");
}

void open_help_window(const AppHandle&, std::optional<std::string>) {
    log::info(kLogTarget, "opening help window");
}

}  // namespace marvolin::desktop
