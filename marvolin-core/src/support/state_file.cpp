/*
 * Saves state files in steps that each stop at the first error: serialise the value, create and
 * sync the missing folders, then replace the file atomically.
 */
#include "support/state_file.hpp"

#include <system_error>
#include <vector>

#include "platform/file.hpp"
#include "support/atomic_file.hpp"
#include "support/json_reader.hpp"

namespace marvolin {

Result<void> create_folders(const std::filesystem::path& folder) {
    // The levels this call makes, innermost first.
    std::vector<std::filesystem::path> missing;
    // Records the missing levels before anything is created, since afterwards they could not be
    // told from old ones. With only /a present, /a/b/c gives /a/b/c, then /a/b.
    for (auto level = folder; !level.empty() && !file::kind_of(level);
         level = level.parent_path()) {
        missing.push_back(level);
        // A root is its own parent, so without this break the walk would never end if the root
        // itself could not be found.
        if (level == level.parent_path()) {
            break;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return fail(IoError::from_error_code(ec));
    }
    // A new folder's name survives a power cut only once its parent is synced.
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (auto synced = file::sync_folder(folder_of(*level)); !synced) {
            return synced;
        }
    }
    return {};
}

Result<std::string> path_to_json_text(const std::filesystem::path& path) {
    json::Json text;
    if (auto written = json::Encode<std::filesystem::path>::into(path, text); !written) {
        return fail(written.error());
    }
    return text.get<std::string>();
}

Result<void> save_state_text(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) {
        if (auto made = create_folders(path.parent_path()); !made) {
            return made;
        }
    }
    return write_file_atomic(path, bytes);
}

Result<void> save_state_file(const std::filesystem::path& path, const json::Json& value,
                             json::Style style) {
    // Serialising comes before any disk work, so a value that cannot be written creates no folders
    // and leaves an existing file as it was.
    auto bytes = json::write(value, style);
    if (!bytes) {
        return fail(bytes.error());
    }
    return save_state_text(path, *bytes);
}

}  // namespace marvolin
