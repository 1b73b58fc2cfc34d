// The desktop program's start: data folder, logging, the firewall helper mode, the application
// context and the event loop. It never returns; the process ends through an explicit exit.
#pragma once

namespace marvolin::desktop {

[[noreturn]] void run(int argc, char** argv);

}  // namespace marvolin::desktop
