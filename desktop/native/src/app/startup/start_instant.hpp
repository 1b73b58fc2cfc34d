// The monotonic instant of the process start, stored once by start-up before the event loop
// runs and only read afterwards (the second-start callback measures from it).
#pragma once

#include <optional>

#include "support/clock.hpp"

namespace marvolin::desktop {

// The first store wins; later ones have no effect.
void store_start_instant(MonotonicInstant now);
std::optional<MonotonicInstant> start_instant();

}  // namespace marvolin::desktop
