/*
 * Builds IoError values from errno numbers, error codes or plain messages, and turns them into
 * text. Platform errors pass through from_errno, which sets kind, message and code together.
 */
#include "support/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace marvolin {

namespace {

IoKind kind_of_errno(int err) {
    switch (err) {
        case ENOENT:
            return IoKind::not_found;
        case EEXIST:
            return IoKind::already_exists;
        case EACCES:
        case EPERM:
            return IoKind::permission_denied;
        case EINVAL:
            return IoKind::invalid_input;
        default:
            return IoKind::other;
    }
}

}  // namespace

std::string IoError::text() const {
    // ENOENT on Linux reads "No such file or directory (os error 2)".
    if (os_code != 0) {
        return fmt::format("{} (os error {})", message, os_code);
    }
    return message;
}

IoError IoError::from_errno(int err) {
    return IoError{kind_of_errno(err), std::strerror(err), err};
}

IoError IoError::from_error_code(const std::error_code& ec) {
    // On POSIX systems both categories carry errno values; other categories number their errors
    // differently, so only their message is kept.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return from_errno(ec.value());
    }
    return IoError{IoKind::other, ec.message(), 0};
}

IoError IoError::invalid_data(std::string message) {
    return IoError{IoKind::invalid_data, std::move(message), 0};
}

IoError IoError::other(std::string message) {
    return IoError{IoKind::other, std::move(message), 0};
}

}  // namespace marvolin
