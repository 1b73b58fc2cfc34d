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
    UniqueFd fd(open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!fd.valid()) {
        return fail(last_error());
    }
    return {};
}

Result<void> set_file_length(const std::filesystem::path& path, std::uint64_t length) {
    UniqueFd fd(open_retrying(path, O_WRONLY));
    if (!fd.valid()) {
        return fail(last_error());
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0) {
        return fail(last_error());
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
    UniqueFd fd(open_retrying(path, O_WRONLY | O_APPEND));
    if (!fd.valid()) {
        return fail(last_error());
    }
    return AppendFile(std::move(fd));
}

Result<void> AppendFile::write_all(std::span<const std::uint8_t> bytes) {
    return marvolin::write_all(fd_.get(), bytes);
}

Result<void> AppendFile::sync() {
    if (::fsync(fd_.get()) != 0) {
        return fail(last_error());
    }
    return {};
}

void AppendFile::close() {
    fd_.reset();
}

}  // namespace marvolin::storage
