// The file operations on an upload's temporary file: its length, creating it empty, appending
// to it, syncing it and cutting it back. Each call may block; callers run them on the
// blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/file.hpp"
#include "support/error.hpp"

namespace marvolin::storage {

// The file's current length in bytes.
Result<std::uint64_t> file_length(const std::filesystem::path& path);

// Creates the file, or cuts an existing one to length 0, and closes it again.
Result<void> create_empty_file(const std::filesystem::path& path);

// Opens the file for writing (never creating it) and sets its length to LENGTH.
Result<void> set_file_length(const std::filesystem::path& path, std::uint64_t length);

Result<void> delete_file(const std::filesystem::path& path);

// An existing file opened for appending; closed when the object goes.
//
// Stretches whose memory, length and file position are all aligned to `direct_alignment` are
// written past the page cache: the CPU never copies them and they take no cache from the rest
// of the system. Everything else goes through the cache: the head up to the next aligned
// position, a tail shorter than the alignment, and every write on a file system that refuses
// direct writes (remembered for the file). A write either lands in the file or fails; the
// file never holds more than what the calls reported as written.
class AppendFile {
public:
    static constexpr std::size_t direct_alignment = 4096;

    // Neither creates nor truncates the file.
    static Result<AppendFile> open(const std::filesystem::path& path);

    // Writes every byte, repeating partial writes; a write that takes no byte is the error
    // "write zero".
    Result<void> write_all(std::span<const std::uint8_t> bytes);
    // Forces the written data to the disk.
    Result<void> sync();
    void close();

    // Where the next byte goes: the file's length.
    std::uint64_t position() const { return position_; }

private:
    AppendFile(file::File file, std::uint64_t position)
        : file_(std::move(file)), position_(position) {}
    // One write, direct where it can be; how many bytes it took.
    Result<std::size_t> write_some(std::span<const std::uint8_t> bytes);
    // How many of the leading BYTES can go past the cache: 0, or a multiple of the alignment.
    std::size_t direct_length(std::span<const std::uint8_t> bytes) const;
    Result<void> set_direct(bool on);

    std::optional<file::File> file_;
    std::uint64_t position_ = 0;
    bool direct_ = false;   // the descriptor's current mode
    bool refused_ = false;  // the file system cannot write past the cache
};

}  // namespace marvolin::storage
