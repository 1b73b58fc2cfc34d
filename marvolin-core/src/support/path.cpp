/*
 * Compares paths as lists of components and converts paths to and from UTF-8 text. Both
 * comparisons go through path_components, so they agree on which spellings count as equal, and
 * they work on the text alone; only metadata_readable touches the disk.
 */
#include "support/path.hpp"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "platform/file.hpp"
#include "support/unicode.hpp"

namespace marvolin {

std::vector<std::filesystem::path> path_components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
        // The iteration yields an empty element for a trailing separator.
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    return parts;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_components(a) == path_components(b);
}

std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                const std::filesystem::path& base) {
    auto parts = path_components(path);
    auto base_parts = path_components(base);
    // The size test comes first because std::equal reads as many elements of parts as base_parts
    // has. Whole components are compared, so /a/bc is not below /a/b, while /a/b/c is and gives c.
    if (base_parts.size() > parts.size() ||
        !std::equal(base_parts.begin(), base_parts.end(), parts.begin())) {
        return std::nullopt;
    }
    std::filesystem::path rest;
    for (auto it = parts.begin() + static_cast<std::ptrdiff_t>(base_parts.size());
         it != parts.end(); ++it) {
        rest /= *it;
    }
    return rest;
}

bool metadata_readable(const std::filesystem::path& path) {
    return file::info(path).has_value();
}

std::string path_text_lossy(const std::filesystem::path& path) {
    static_assert(std::is_same_v<std::filesystem::path::value_type, char>,
                  "path bytes are taken as UTF-8; a wide-character platform needs its own form");
    return utf8_lossy(path.native());
}

// The char8_t string makes the path constructor take the bytes as UTF-8 rather than in the native
// narrow encoding.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace marvolin
