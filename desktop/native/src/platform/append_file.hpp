// Files that are only ever appended to, one whole line per write, so that two processes can
// add lines to the same file without tearing each other's lines.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

class AppendFile {
public:
    virtual ~AppendFile() = default;
    // Appends BYTES in one write at the file's current end.
    virtual Result<void> append(std::string_view bytes) = 0;
};

class AppendFileOpener {
public:
    virtual ~AppendFileOpener() = default;
    // Opens PATH for appending, creating it when missing; an existing file is continued.
    virtual Result<std::unique_ptr<AppendFile>> open_append(
        const std::filesystem::path& path) const = 0;
};

}  // namespace marvolin::desktop::platform
