// Awaitable sleeps on the platform's clock: the core's Sleeper. Every periodic loop sleeps
// through one, so tests move time with a fake clock instead of waiting.
#pragma once

#include "support/sleeper.hpp"

namespace marvolin::desktop::platform {

using Sleeper = marvolin::Sleeper;

}  // namespace marvolin::desktop::platform
