#include "storage/temp_file.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvolin::storage {

namespace {

IoError last_error() {
    return IoError::from_errno(errno);
}

int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

Result<std::uint64_t> file_length(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fail(last_error());
    }
    return static_cast<std::uint64_t>(st.st_size);
}

Result<void> create_empty_file(const std::filesystem::path& path) {
    int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return fail(last_error());
    }
    ::close(fd);
    return {};
}

Result<void> set_file_length(const std::filesystem::path& path, std::uint64_t length) {
    int fd = open_retrying(path, O_WRONLY);
    if (fd < 0) {
        return fail(last_error());
    }
    int rc = ::ftruncate(fd, static_cast<off_t>(length));
    IoError error = rc != 0 ? last_error() : IoError{};
    ::close(fd);
    if (rc != 0) {
        return fail(std::move(error));
    }
    return {};
}

Result<void> delete_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return fail(last_error());
    }
    return {};
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
    int fd = open_retrying(path, O_WRONLY | O_APPEND);
    if (fd < 0) {
        return fail(last_error());
    }
    return AppendFile(fd);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

AppendFile::~AppendFile() {
    close();
}

Result<void> AppendFile::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_error());
        }
        if (n == 0) {
            return fail(IoError::other("write zero"));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> AppendFile::sync() {
    if (::fsync(fd_) != 0) {
        return fail(last_error());
    }
    return {};
}

void AppendFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace marvolin::storage
