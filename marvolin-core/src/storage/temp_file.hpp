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
class AppendFile {
public:
    // Neither creates nor truncates the file.
    static Result<AppendFile> open(const std::filesystem::path& path);

    // Writes every byte, repeating partial writes; a write that takes no byte is the error
    // "write zero".
    Result<void> write_all(std::span<const std::uint8_t> bytes);
    // Forces the written data to the disk.
    Result<void> sync();
    void close();

private:
    explicit AppendFile(file::File file) : file_(std::move(file)) {}
    std::optional<file::File> file_;
};

}  // namespace marvolin::storage
