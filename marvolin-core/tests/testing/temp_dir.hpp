// A fresh folder below the system's temporary folder (or a given one), removed with everything
// in it.
#pragma once

#include <filesystem>
#include <string_view>

namespace marvolin::testing {

class TempDir {
public:
    TempDir();
    // Below PARENT instead, to test on a given file system.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes CONTENT to PATH, creating parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

}  // namespace marvolin::testing
