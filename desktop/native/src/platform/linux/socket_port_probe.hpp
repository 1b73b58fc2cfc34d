// The port probe on a real socket.
#pragma once

#include "platform/port_probe.hpp"

namespace marvolin::desktop::platform::linux_os {

// With SO_REUSEADDR: a port whose last connections linger in TIME_WAIT counts as free (the
// service binds the same way), while a live listener still refuses the probe.
class SocketPortProbe final : public PortProbe {
public:
    bool can_listen(std::uint16_t port) const override;
};

}  // namespace marvolin::desktop::platform::linux_os
