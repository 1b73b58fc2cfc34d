// The file-system calls that placing files needs: free space, file times, the local UTC
// offset and a move that never replaces an existing file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "support/error.hpp"

namespace marvolin::storage {

// Bytes available to this user on the volume that holds PATH. A path that does not exist
// yet is measured at its nearest existing ancestor, or at the current folder if none exists.
Result<std::uint64_t> free_space_of_target(const std::filesystem::path& path);

// Sets the modified time of FILE to TIME; its access time stays as it is.
Result<void> set_modified_time(const std::filesystem::path& file,
                               std::chrono::system_clock::time_point time);

enum class MoveMethod {
    rename_or_copy,  // rename; copy and delete only where the rename is refused
    copy,            // copy and delete, as a move to another volume does (tests)
};

// Moves the file FROM to TO and never replaces anything at TO: when TO exists the result is
// an `already_exists` error and FROM is untouched. Where a rename is refused (another volume),
// FROM is copied to a new file TO, synced, and then deleted; a copy that fails leaves no file
// at TO. A failed delete after a good copy is an error that leaves both files.
Result<void> move_file_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to,
                                  MoveMethod method = MoveMethod::rename_or_copy);

}  // namespace marvolin::storage
