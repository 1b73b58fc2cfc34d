#include "app/startup/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/log.hpp"

namespace marvolin::desktop {

void exit_process(int code) {
    // Standard output needs no flush of its own: the log's console writer flushes every line,
    // and a flush here could wait forever on a console nobody reads.
    log::flush(kExitLogFlush);
    // No destructors of statics: other threads (runtime, log writers) may still be running.
    std::_Exit(code);
}

void fatal(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    exit_process(kFatalExitCode);
}

}  // namespace marvolin::desktop
