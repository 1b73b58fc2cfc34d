// The only ways the desktop process ends on its own: an exit with a code, and a fatal start-up
// error. Neither runs a shutdown of the service; the standard streams are flushed.
#pragma once

#include <string_view>

namespace marvolin::desktop {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void exit_process(int code);
// MESSAGE on standard error, then exit code 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace marvolin::desktop
