/*
 * Finds out whether a TCP port is free by really binding and listening on it over IPv4; the socket
 * lives only for the call, so a true answer reserves nothing.
 */
#include "platform/linux/socket_port_probe.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include "support/unique_fd.hpp"

namespace marvolin::desktop::platform::linux_os {

bool SocketPortProbe::can_listen(std::uint16_t port) const {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return false;
    }
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // All interfaces, so a listener on a single local address also makes the probe fail.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return false;
    }
    return ::listen(fd.get(), 128) == 0;
}

}  // namespace marvolin::desktop::platform::linux_os
