// The only ways the desktop process ends on its own: an exit with a code, and a fatal start-up
// error. Neither runs a shutdown of the service; the log's queued lines are written out first.
#pragma once

#include <chrono>
#include <string_view>

namespace marvolin::desktop {

inline constexpr int kFatalExitCode = 101;
// How long an exit waits for the log's writers.
inline constexpr std::chrono::seconds kExitLogFlush{1};

[[noreturn]] void exit_process(int code);
// MESSAGE on standard error, then exit code 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace marvolin::desktop
