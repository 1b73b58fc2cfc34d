#include "support/state_file.hpp"

#include <system_error>

#include "support/atomic_file.hpp"
#include "support/unicode.hpp"

namespace marvolin {

Result<void> create_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return fail(IoError::from_error_code(ec));
    }
    return {};
}

Result<std::string> path_to_json_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    if (!is_valid_utf8(bytes)) {
        return fail(IoError::invalid_data("path contains invalid UTF-8 characters"));
    }
    return bytes;
}

Result<void> save_state_file(const std::filesystem::path& path, const json::Json& value,
                             json::Style style) {
    if (path.has_parent_path()) {
        if (auto made = create_folders(path.parent_path()); !made) {
            return made;
        }
    }
    return write_json_file(path, value, style);
}

}  // namespace marvolin
