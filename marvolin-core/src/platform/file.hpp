// The core's vocabulary for files: open files, metadata, whole-file reads, moves that never
// replace, free space, file times and the environment. Modules above the platform layer make
// their file-system calls through this header only; file_posix.cpp is the half for POSIX.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace marvolin::file {

enum class Kind { regular, directory, other };

struct Info {
    Kind kind = Kind::other;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;  // the permission bits
    std::chrono::system_clock::time_point modified;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

enum class Links {
    follow,  // the metadata of what a link points at
    own,     // a link's own metadata
};

// The metadata of PATH; a missing entry is the error kind `not_found`.
Result<Info> info(const std::filesystem::path& path, Links links = Links::follow);
// The kind of PATH; none when there is nothing (readable) there.
std::optional<Kind> kind_of(const std::filesystem::path& path, Links links = Links::follow);

enum class Open {
    read,
    write_existing,      // neither created nor truncated
    append_existing,     // neither created nor truncated; every write goes to the end
    create_or_truncate,  // with the mode given, as narrowed by the umask
    create_new,          // fails with `already_exists` when the name is taken
};

// An open file, closed when the object goes. Reads and writes are retried when a signal
// interrupts them.
class File {
public:
    static Result<File> open(const std::filesystem::path& path, Open how,
                             std::uint32_t mode = 0666);

    // Up to BUFFER's size; 0 at the end of the file.
    Result<std::size_t> read_some(std::span<std::uint8_t> buffer);
    // One write of up to BYTES' size; how many it took.
    Result<std::size_t> write_some(std::span<const std::uint8_t> bytes);
    // Every byte, repeating partial writes; a write that takes no byte is "write zero".
    Result<void> write_all(std::span<const std::uint8_t> bytes);
    Result<void> write_all(std::string_view bytes);
    Result<void> sync();
    // Writes past the page cache (ON) or through it. Direct writes need the memory, the length
    // and the file position aligned to the file system's block; a file system that cannot
    // write directly refuses with EINVAL, here or at the write.
    Result<void> set_direct(bool on);
    Result<void> truncate(std::uint64_t length);
    Result<Info> info() const;
    Result<void> set_mode(std::uint32_t mode);
    // Sets the modified time; the access time stays as it is.
    Result<void> set_modified(std::chrono::system_clock::time_point time);
    // Closes now, so that a failing close (a late write error on some file systems) is seen.
    Result<void> close();

private:
    explicit File(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Reads FILE to its end through BUFFER, handing every stretch read to SINK, which returns a
// Result<void>; its first error ends the reading.
template <class Sink>
Result<void> read_to_end(File& file, std::span<std::uint8_t> buffer, Sink&& sink) {
    for (;;) {
        auto n = file.read_some(buffer);
        if (!n) {
            return fail(n.error());
        }
        if (*n == 0) {
            return {};
        }
        if (Result<void> taken = sink(std::span<const std::uint8_t>(buffer.first(*n))); !taken) {
            return taken;
        }
    }
}

// The whole content of the file at PATH.
Result<std::string> read_all(const std::filesystem::path& path);

// Removes the file (or link) at PATH.
Result<void> remove(const std::filesystem::path& path);
// Renames FROM to TO, replacing a file at TO.
Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames FROM to TO and never replaces anything at TO (the error is `already_exists`). Where
// the file system knows no such rename, a hard link gives the same guarantee.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes the entries of FOLDER durable (a rename or a new name in it survives a power cut); a
// file system that cannot sync a folder is left alone.
Result<void> sync_folder(const std::filesystem::path& folder);
// Creates FOLDER with its missing parents. FOLDER itself, when this call makes it, is open to
// its owner alone (0700); a folder that exists keeps its mode.
Result<void> create_private_folder(const std::filesystem::path& folder);

// Bytes available to this user on the volume that holds the existing PATH.
Result<std::uint64_t> free_space(const std::filesystem::path& path);

// The value of the environment variable NAME; none when it is unset or empty.
std::optional<std::string> environment(std::string_view name);

}  // namespace marvolin::file
