#include "app/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace marvolin::desktop {

void exit_process(int code) {
    std::fflush(nullptr);
    // No destructors of statics: other threads (runtime, log writer) may still be running.
    std::_Exit(code);
}

void fatal(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    exit_process(kFatalExitCode);
}

}  // namespace marvolin::desktop
