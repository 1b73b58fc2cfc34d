#include "storage/temp_file.hpp"

#include <cerrno>
#include <utility>

namespace marvolin::storage {

Result<std::uint64_t> file_length(const std::filesystem::path& path) {
    auto found = file::info(path);
    if (!found) {
        return fail(found.error());
    }
    return found->size;
}

Result<void> create_empty_file(const std::filesystem::path& path) {
    auto created = file::File::open(path, file::Open::create_or_truncate, 0644);
    if (!created) {
        return fail(created.error());
    }
    return {};
}

Result<void> set_file_length(const std::filesystem::path& path, std::uint64_t length) {
    auto opened = file::File::open(path, file::Open::write_existing);
    if (!opened) {
        return fail(opened.error());
    }
    return opened->truncate(length);
}

Result<void> delete_file(const std::filesystem::path& path) {
    return file::remove(path);
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
    auto opened = file::File::open(path, file::Open::append_existing);
    if (!opened) {
        return fail(opened.error());
    }
    return AppendFile(std::move(*opened));
}

Result<void> AppendFile::write_all(std::span<const std::uint8_t> bytes) {
    if (!file_) {
        return fail(IoError::from_errno(EBADF));
    }
    return file_->write_all(bytes);
}

Result<void> AppendFile::sync() {
    if (!file_) {
        return fail(IoError::from_errno(EBADF));
    }
    return file_->sync();
}

void AppendFile::close() {
    file_.reset();
}

}  // namespace marvolin::storage
