// Whether a TCP port can be listened on at all IPv4 addresses right now: how a restart learns
// that the service it stopped has let go of its port.
#pragma once

#include <cstdint>

namespace marvolin::desktop::platform {

class PortProbe {
public:
    virtual ~PortProbe() = default;
    // Opens a listener on 0.0.0.0:PORT and closes it at once; false when that fails.
    virtual bool can_listen(std::uint16_t port) const = 0;
};

}  // namespace marvolin::desktop::platform
