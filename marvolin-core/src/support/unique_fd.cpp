/*
 * Closes and writes file descriptors, with failures returned as an IoError.
 */
#include "support/unique_fd.hpp"

#include <cerrno>

namespace marvolin {

Result<void> UniqueFd::close() {
    // The handle is emptied first, so even after a failed close the destructor does not close the
    // number again.
    if (::close(std::exchange(fd_, -1)) != 0) {
        return fail(IoError::from_errno(errno));
    }
    return {};
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(IoError::from_errno(errno));
        }
        if (n == 0) {
            return fail(IoError::other("write zero"));
        }
        // When 3 of 10 bytes were taken, the next round writes the other 7.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
    return write_all(fd,
                     std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace marvolin
