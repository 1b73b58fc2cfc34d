/*
 * Ends the process through std::exit with status 0, ignoring both arguments.
 */
#include "app/run.hpp"

#include <cstdlib>

namespace marvolin::desktop {

void run(int, char**) {
    std::exit(0);
}

}  // namespace marvolin::desktop
