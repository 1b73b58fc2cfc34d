// Shows one notification through the program's libnotify path, as the main thread would, and
// ends once the posted job has run: notify_probe TITLE BODY.
#include <glib.h>

#include <memory>

#include "platform/linux/libnotify_notifications.hpp"
#include "platform/linux/linux_platform.hpp"

int main(int argc, char** argv) {
    using namespace marvolin::desktop::platform::linux_os;
    if (argc != 3) {
        return 2;
    }
    LibnotifyNotifications notifications(std::make_shared<GlibMainThreadPoster>(), "Marvolin");
    notifications.show(argv[1], argv[2]);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return 0;
}
