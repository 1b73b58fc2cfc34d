/*
 * Asks the kernel for a TCP socket's unsent bytes; SIOCOUTQNSD, unlike SIOCOUTQ, leaves out bytes
 * sent but not yet acknowledged.
 */
#include "platform/socket_queue.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace marvolin {

Result<std::size_t> unsent_bytes(int socket) {
    int unsent = 0;
    if (::ioctl(socket, SIOCOUTQNSD, &unsent) != 0) {
        return fail(IoError::from_errno(errno));
    }
    return static_cast<std::size_t>(unsent);
}

}  // namespace marvolin
