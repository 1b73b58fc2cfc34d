// The desktop program's entry: the real platform and the real parts of the program wired into
// the start (app/startup/startup.hpp). It never returns; the process ends through an explicit exit.
#pragma once

namespace marvolin::desktop {

[[noreturn]] void run(int argc, char** argv);

}  // namespace marvolin::desktop
