/*
 * Finds the volume a path lives on by comparing the path with the mount points the kernel lists,
 * and tells whether that volume can be reached. The mount table is read separately and handed to
 * the lookups as a list, so one reading can serve many paths. The lookups keep no state between
 * calls.
 */
#include "platform/volumes.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include "support/path.hpp"

namespace marvolin {

namespace {

constexpr const char* kRemovableRoots[] = {"/media", "/run/media", "/mnt"};

// Mount points are written with octal escapes for blanks and the like ("\040").
std::string unescape_mount_point(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound leaves room for three digits after the backslash; a backslash without three
        // octal digits is copied as it stands. "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
        if (text[i] == '\\' && i + 3 < text.size()) {
            int value = 0;
            bool octal = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                char c = text[i + k];
                octal = octal && c >= '0' && c <= '7';
                value = value * 8 + (c - '0');
            }
            if (octal) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool below_or_equal(const std::filesystem::path& path, const std::filesystem::path& base) {
    return path_below(path, base).has_value();
}

}  // namespace

std::vector<std::filesystem::path> current_mount_points() {
    std::vector<std::filesystem::path> points;
    // If this cannot be opened, the loop below never runs and the list comes back empty.
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point;
        if (fields >> id >> parent >> device >> root >> mount_point) {
            points.emplace_back(unescape_mount_point(mount_point));
        }
    }
    return points;
}

std::optional<std::filesystem::path> volume_root(
    const std::filesystem::path& path, std::span<const std::filesystem::path> mount_points) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::filesystem::path volume = path.root_path();
    std::size_t depth = 0;
    for (const auto& point : mount_points) {
        std::size_t point_depth = path_components(point).size();
        if (below_or_equal(path, point) && point_depth >= depth) {
            volume = point;
            depth = point_depth;
        }
    }
    for (const char* removable : kRemovableRoots) {
        std::filesystem::path root(removable);
        // With only "/" mounted, /media/usb/a resolves to "/", which is not below /media, so there
        // is no volume; with /media/usb mounted, it resolves there and passes.
        if (below_or_equal(path, root) && !below_or_equal(volume, root)) {
            return std::nullopt;
        }
    }
    return volume;
}

bool path_root_reachable(const std::filesystem::path& path,
                         std::span<const std::filesystem::path> mount_points) {
    auto root = volume_root(path, mount_points);
    return root && metadata_readable(*root);
}

}  // namespace marvolin
