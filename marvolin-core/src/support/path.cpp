#include "support/path.hpp"

#include <type_traits>
#include <vector>

#include "support/unicode.hpp"

namespace marvolin {

namespace {

std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
        // The iteration yields an empty element for a trailing separator.
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

std::string path_text_lossy(const std::filesystem::path& path) {
    static_assert(std::is_same_v<std::filesystem::path::value_type, char>,
                  "path bytes are taken as UTF-8; a wide-character platform needs its own form");
    return utf8_lossy(path.native());
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace marvolin
