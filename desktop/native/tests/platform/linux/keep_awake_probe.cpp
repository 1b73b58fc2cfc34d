// Logind keep-awake on its own, for the outside check: reads "hold" and "release" lines and
// answers "ok" after each.
#include <iostream>
#include <string>

#include "platform/linux/logind_keep_awake.hpp"

int main() {
    marvolin::desktop::platform::linux_os::LogindKeepAwake keep_awake;
    std::string line;
    while (std::getline(std::cin, line)) {
        keep_awake.set_awake(line == "hold");
        std::cout << "ok" << std::endl;
    }
    return 0;
}
