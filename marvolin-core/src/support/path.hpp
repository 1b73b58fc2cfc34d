// Path helpers: comparison by components, text for logs and fields, paths from UTF-8 text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolin {

// The components a comparison looks at: separators, a trailing separator and "." make no
// difference.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path);

// Equal component by component, letter case counting: repeated separators, a trailing
// separator and "." components make no difference; ".." is compared as it stands and nothing
// is looked up on the disk.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The part of PATH below BASE, compared component by component with letter case counting;
// none when BASE is not a leading part of PATH. PATH equal to BASE gives an empty path.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                const std::filesystem::path& base);

// Whether anything is at PATH: its metadata can be read (links followed). Any failure counts
// as nothing there.
bool metadata_readable(const std::filesystem::path& path);

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// The path named by UTF-8 text (names from phones and JSON files are UTF-8 everywhere).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace marvolin
