/*
 * Works on a file by path and appends to one through a descriptor that switches between direct and
 * cached mode. write_all loops over write_some, which asks direct_length how much of the front may
 * bypass the cache, sets the mode to match and issues one write. position_, direct_ and refused_
 * carry over from call to call without a lock, so calls on one object must not overlap.
 */
#include "storage/temp_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
    // The length is the starting position, on which every later alignment test rests.
    auto found = opened->info();
    if (!found) {
        return fail(found.error());
    }
    return AppendFile(std::move(*opened), found->size);
}

Result<void> AppendFile::write_all(std::span<const std::uint8_t> bytes) {
    if (!file_) {
        return fail(IoError::from_errno(EBADF));
    }
    while (!bytes.empty()) {
        auto n = write_some(bytes);
        if (!n) {
            return fail(n.error());
        }
        // A write that takes nothing leaves the span unchanged, so without this test the loop
        // would never end.
        if (*n == 0) {
            return fail(IoError::other("write zero"));
        }
        position_ += *n;
        bytes = bytes.subspan(*n);
    }
    return {};
}

std::size_t AppendFile::direct_length(std::span<const std::uint8_t> bytes) const {
    const auto address = reinterpret_cast<std::uintptr_t>(bytes.data());
    if (refused_ || position_ % direct_alignment != 0 || address % direct_alignment != 0) {
        return 0;
    }
    // Rounds down to whole blocks: 10000 bytes give 8192, 4095 give 0.
    return bytes.size() / direct_alignment * direct_alignment;
}

Result<std::size_t> AppendFile::write_some(std::span<const std::uint8_t> bytes) {
    if (const std::size_t direct = direct_length(bytes); direct > 0) {
        Result<void> on = set_direct(true);
        if (on) {
            auto n = file_->write_some(bytes.first(direct));
            // Success, even a short count, and every error but EINVAL go back to write_all; EINVAL
            // alone falls through to the cached write.
            if (n || n.error().os_code != EINVAL) {
                return n;
            }
        } else if (on.error().os_code != EINVAL) {
            return fail(on.error());
        }
        // A refused direct write took nothing: the same bytes go through the cache.
        refused_ = true;
    }
    // Direct mode may still be on from the previous write, and unaligned bytes cannot go out in
    // it.
    if (auto off = set_direct(false); !off) {
        return fail(off.error());
    }
    // Only up to the next aligned position, so that what follows can go direct.
    const std::size_t to_aligned =
        (direct_alignment - position_ % direct_alignment) % direct_alignment;
    // At position 5000 the gap is 3192, so a 10000-byte span sends 3192 bytes and the next round
    // starts at 8192.
    const std::size_t n =
        refused_ || to_aligned == 0 ? bytes.size() : std::min(to_aligned, bytes.size());
    return file_->write_some(bytes.first(n));
}

Result<void> AppendFile::set_direct(bool on) {
    if (on == direct_) {
        return {};
    }
    if (auto set = file_->set_direct(on); !set) {
        return set;
    }
    direct_ = on;
    return {};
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
