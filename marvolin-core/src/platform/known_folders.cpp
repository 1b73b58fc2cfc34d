/*
 * Looks up user folders and the host name. Application folders come from an XDG base variable or a
 * fixed path below the home folder, while media and desktop folders are read from user-dirs.dirs
 * on each call. Both routes depend on the home folder, so without one a user folder is unknown
 * even if its entry is absolute. Nothing is cached, and failures come back as an empty optional or
 * an empty string.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/file.hpp"
#include "support/path.hpp"

namespace marvolin {

namespace {

std::optional<std::filesystem::path> home_folder() {
    if (auto home = file::environment("HOME")) {
        return std::filesystem::path(*home);
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry still gives return code 0, with result left null, so both are
    // tested. The pw_dir string lives in buffer and must be copied into the path before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir && *result->pw_dir) {
        return std::filesystem::path(result->pw_dir);
    }
    return std::nullopt;
}

// An XDG base folder: the variable when it holds an absolute path, else HOME joined with FALLBACK.
std::optional<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
    if (auto value = file::environment(variable);
        value && std::filesystem::path(*value).is_absolute()) {
        return std::filesystem::path(*value);
    }
    if (auto home = home_folder()) {
        return *home / fallback;
    }
    return std::nullopt;
}

// One entry of the user-dirs.dirs file: KEY="$HOME/Pictures" or KEY="/abs/path". A folder set
// to the home folder itself is switched off there, so it counts as unknown.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key) {
    auto config = xdg_base("XDG_CONFIG_HOME", ".config");
    auto home = home_folder();
    if (!config || !home) {
        return std::nullopt;
    }
    // A file that cannot be opened needs no check: the first getline fails and the folder stays
    // unknown.
    std::ifstream file(*config / "user-dirs.dirs");
    std::string line;
    std::optional<std::filesystem::path> found;
    while (std::getline(file, line)) {
        std::string_view l(line);
        if (!l.starts_with(key) || l.substr(key.size(), 2) != "=\"" || !l.ends_with('"')) {
            continue;
        }
        std::string_view value = l.substr(key.size() + 2, l.size() - key.size() - 3);
        std::filesystem::path path;
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            // Joined as strings because the rest, such as "/Music", starts with a slash, and the
            // path operator / would let it replace the home folder.
            path = std::filesystem::path(home->string() + std::string(value.substr(5)));
        } else if (value.starts_with('/')) {
            path = std::filesystem::path(value);
        } else {
            continue;
        }
        // No break here: the last valid line for a key wins.
        found = path;
    }
    if (found && same_path(*found, *home)) {
        return std::nullopt;
    }
    return found;
}

}  // namespace

std::optional<std::filesystem::path> known_folder_path(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::roaming_app_data:
            return xdg_base("XDG_CONFIG_HOME", ".config");
        case KnownFolder::local_app_data:
            return xdg_base("XDG_DATA_HOME", ".local/share");
        case KnownFolder::profile:
            return home_folder();
        case KnownFolder::pictures:
            return xdg_user_dir("XDG_PICTURES_DIR");
        case KnownFolder::music:
            return xdg_user_dir("XDG_MUSIC_DIR");
        case KnownFolder::videos:
            return xdg_user_dir("XDG_VIDEOS_DIR");
        case KnownFolder::documents:
            return xdg_user_dir("XDG_DOCUMENTS_DIR");
        case KnownFolder::downloads:
            return xdg_user_dir("XDG_DOWNLOAD_DIR");
        case KnownFolder::desktop:
            return xdg_user_dir("XDG_DESKTOP_DIR");
        case KnownFolder::templates:
            return xdg_user_dir("XDG_TEMPLATES_DIR");
        case KnownFolder::public_folder:
            return xdg_user_dir("XDG_PUBLICSHARE_DIR");
    }
    return std::nullopt;
}

std::string host_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the zeroed buffer keeps the final terminator even if the name is
    // cut off.
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        return {};
    }
    return std::string(buffer);
}

}  // namespace marvolin
