// The data directory and the user's settings ("config.json"), and what the first-start wizard
// proposes: a target folder and a server name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.hpp"
#include "storage/folder_layout.hpp"
#include "support/error.hpp"

namespace marvolin {

inline constexpr std::uint16_t kDefaultPort = 8737;
// The data folder's name inside the user's configuration folder.
inline constexpr std::string_view kDataDirName = "Marvolin";

struct Config {
    std::filesystem::path target_dir;
    std::string server_name;
    std::uint16_t preferred_port = kDefaultPort;
    FolderLayout folder_layout = FolderLayout::month;

    friend bool operator==(const Config&, const Config&) = default;
};

// MARVOLIN_DATA_DIR, else <roaming app data or profile or .>/Marvolin; moves a legacy data
// folder there when the data directory holds no settings yet. Never fails.
std::filesystem::path resolve_data_dir();

std::filesystem::path config_path(const std::filesystem::path& data_dir);

// The settings; no value when the file does not exist (not configured yet); an error when it
// cannot be read or is not valid.
Result<std::optional<Config>> load_config(const std::filesystem::path& path);
// The settings from the file's text, by the same rules.
Result<Config> read_config(std::string_view text);
Result<void> save_config(const std::filesystem::path& path, const Config& config);

// The settings file's exact bytes.
Result<std::string> config_json(const Config& config);

std::filesystem::path default_target_dir();
std::filesystem::path choose_default_target_dir(
    const std::optional<std::filesystem::path>& pictures,
    const std::optional<std::filesystem::path>& profile,
    std::span<const std::filesystem::path> onedrive_roots);

std::string default_server_name();
// The host name as the wizard proposes it: trimmed, without ".local" suffixes, never empty.
std::string server_name_from_host(std::string_view host);

bool is_in_onedrive(const std::filesystem::path& path);
bool path_inside_any_root(const std::filesystem::path& path,
                          std::span<const std::filesystem::path> roots);
std::string normalize_path_for_compare(const std::filesystem::path& path);

}  // namespace marvolin
