// The start of the program at the user's sign-in, with the single argument "--autostart".
#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

inline constexpr std::string_view kAutostartArg = "--autostart";

class Autostart {
public:
    virtual ~Autostart() = default;
    // Writes or renews the entry; a switch-off the user made elsewhere stays in force.
    virtual Result<void, std::string> enable() = 0;
    // Whether the entry exists but the user switched it off.
    virtual bool switched_off() const = 0;
};

}  // namespace marvolin::desktop::platform
