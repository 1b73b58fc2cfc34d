// The user's well-known folders and the PC's host name, from the platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace marvolin {

enum class KnownFolder {
    roaming_app_data,
    local_app_data,
    profile,
    pictures,
    music,
    videos,
    documents,
    downloads,
    desktop,
    templates,
    public_folder,
};

// None when the platform does not know the folder. On Linux: the XDG base and user
// directories, the home folder from $HOME or the password database.
std::optional<std::filesystem::path> known_folder_path(KnownFolder folder);

// The PC's host name as the platform reports it (raw bytes; empty when it cannot be read).
std::string host_name();

}  // namespace marvolin
