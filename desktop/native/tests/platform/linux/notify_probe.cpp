// Shows one notification through the program's libnotify path from the main thread:
// notify_probe TITLE BODY. Prints "returned" once the show returned and "free" once the main
// loop has run what was pending, then reads lines on standard input: "more N" shows N more,
// titled "TITLE 1" to "TITLE N", and prints "shown"; any other line ends it (by then the check
// has seen what it waited for).
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/linux/libnotify_notifications.hpp"

int main(int argc, char** argv) {
    using namespace marvolin::desktop::platform::linux_os;
    if (argc != 3) {
        return 2;
    }
    LibnotifyNotifications notifications("Marvolin");
    notifications.show(argv[1], argv[2]);
    std::cout << "returned" << std::endl;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::cout << "free" << std::endl;
    std::string line;
    while (std::getline(std::cin, line) && line.starts_with("more ")) {
        const int count = std::stoi(line.substr(5));
        for (int i = 1; i <= count; ++i) {
            notifications.show(std::string(argv[1]) + " " + std::to_string(i), argv[2]);
        }
        std::cout << "shown" << std::endl;
    }
    // The notifications' thread may still wait on the service: no destructors of statics.
    _exit(0);
}
