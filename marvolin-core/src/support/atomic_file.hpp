// Whole-file reads and the atomic replace through which every JSON state file is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/json_reader.hpp"

namespace marvolin {

// The whole file; a missing file is the not-found error.
Result<std::string> read_whole_file(const std::filesystem::path& path);

enum class Flush {
    none,     // the bytes reach the disk whenever the system writes them back
    to_disk,  // synced before the file is closed; a failed sync fails the write
};

// Writes BYTES to PATH, creating or truncating it; no temporary file.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                              Flush flush = Flush::none);

// The folder that holds PATH's name ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& path);

// "config.json" -> "config.json.tmp"; a name without an extension -> "name..tmp".
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Writes BYTES to the temporary path and syncs it, renames it over TARGET and syncs the folder:
// after a power cut TARGET holds the old or the new content, whole, and once this returns, the
// new. If the rename fails, the target is deleted and the rename tried once more (a cut in
// between leaves no target, only the temporary file). A failed sync fails the write. Writers of
// the same target within this process take turns, so one never truncates the temporary file of
// another.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// A state file read by the shared rules: a missing file is nothing stored (no value), any
// fault of its content is an invalid-data error with line and column.
template <class T>
Result<std::optional<T>> read_json_file(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) {
        if (bytes.error().kind == IoKind::not_found) {
            return std::optional<T>{};
        }
        return fail(bytes.error());
    }
    auto value = json::read<T>(*bytes);
    if (!value) {
        return fail(value.error());
    }
    return std::optional<T>(std::move(*value));
}

}  // namespace marvolin
