// The tray on its own, for the outside checks, made as the program makes it: the
// StatusNotifierItem, and on an X display the GtkStatusIcon beside it. It shows the program's
// menu and starting picture; a click prints what the program would open and shows "ready"; a
// token from the tray's host is printed; the menu's "quit" ends the probe with 0.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "app/startup/setup.hpp"
#include "app/status/display_status.hpp"
#include "app/status/tray_icon.hpp"
#include "platform/linux/gtk_status_icon_tray.hpp"

using namespace marvolin::desktop;

int main() {
    // Without a display the choice falls to the StatusNotifierItem, as in the program.
    gtk_init_check(nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto factory = platform::linux_os::make_linux_tray_factory();
    std::shared_ptr<platform::TrayIcon> icon;
    platform::TraySpec spec;
    spec.id = std::string(kTrayId);
    spec.tooltip = std::string(kTrayTooltip);
    spec.image = tray_icon_image(DisplayStatus{DisplayStatus::Starting{}}, 0);
    spec.menu = tray_menu(ui_language(), false);
    spec.status_entry_id = std::string(kStatusEntryId);
    spec.on_menu = [](std::string_view id) {
        std::printf("menu %.*s\n", static_cast<int>(id.size()), id.data());
        std::fflush(stdout);
        if (id == "quit") {
            std::exit(0);
        }
    };
    spec.on_event = [&icon](const platform::TrayEvent& event) {
        if (event.button == platform::TrayButton::left && event.released) {
            std::printf("opening pairing window\n");
            std::fflush(stdout);
            icon->set_tooltip("Marvolin – Ready");
            icon->set_image(tray_icon_image(DisplayStatus{DisplayStatus::Ready{}}, 0));
        }
    };
    spec.on_activation_token = [](std::string token) {
        std::printf("activation token %s\n", token.c_str());
        std::fflush(stdout);
    };
    auto handles = factory->build(std::move(spec));
    if (!handles) {
        std::fprintf(stderr, "tray: %s\n", handles.error().c_str());
        return 1;
    }
    icon = handles->icon;
    std::printf("tray ready\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    return 0;
}
