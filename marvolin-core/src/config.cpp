/*
 * Finds the data directory, reads and writes the settings kept there, and works out default values
 * for them. Control usually starts in resolve_data_dir, which may first pull an older folder's
 * files across, so it has to run before load_config looks for the file. Reading goes through the
 * JSON decoders below, while saving builds the text in config_json and hands it to an atomic
 * write. The OneDrive test and the proposed target folder share one path comparison, which works
 * on normalized text and not on the disk.
 */
#include "config.hpp"

#include "platform/file.hpp"
#include "support/atomic_file.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/path.hpp"
#include "support/state_file.hpp"
#include "support/unicode.hpp"

namespace marvolin {

namespace json {

// Saving writes this value through folder_layout_text, so the two spellings here must stay equal
// to what that function returns, or a saved file would not load again.
template <>
struct Decode<FolderLayout> {
    static Parsed<FolderLayout> from(const Value& v) {
        return read_enum<FolderLayout>(v, {"month", "day"}, "FolderLayout");
    }
};

// config_json writes these same four keys by hand. A key added or renamed here has to change there
// too.
template <>
struct Decode<Config> {
    static Parsed<Config> from(const Value& v) {
        return read_record<Config>(v, "Config",
                                   {required("target_dir", &Config::target_dir),
                                    required("server_name", &Config::server_name),
                                    defaulted("preferred_port", &Config::preferred_port),
                                    defaulted("folder_layout", &Config::folder_layout)});
    }
};

}  // namespace json

namespace {

constexpr const char* kLegacyFolder = "Kolvanta";
constexpr const char* kStateItems[] = {"config.json", "paired_devices.json", "sessions.json",
                                       "identity", "index"};

// Gives up without an error when the new folder cannot be made, leaving the old one untouched.
void move_legacy_items(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!file::create_private_folder(to)) {
        return;
    }
    // Items move one by one: a missing one is skipped, and a failed move is only logged so that
    // the rest still go.
    for (const char* name : kStateItems) {
        auto item = from / name;
        if (!metadata_readable(item)) {
            continue;
        }
        if (auto moved = file::rename_replacing(item, to / name); !moved) {
            log::warn(log::target::config, "could not migrate legacy data",
                      {log::text("from", path_text_lossy(item)),
                       log::display("error", moved.error().text())});
        }
    }
    log::info(
        log::target::config, "migrated data directory",
        {log::display("from", path_text_lossy(from)), log::display("to", path_text_lossy(to))});
}

// The roaming folder is tried before the local one. The first that holds a config.json is moved
// and the search ends, so two old folders are never merged.
void migrate_legacy_data(const std::filesystem::path& data_dir) {
    std::vector<std::filesystem::path> candidates;
    for (auto folder : {KnownFolder::roaming_app_data, KnownFolder::local_app_data}) {
        if (auto base = known_folder_path(folder)) {
            candidates.push_back(*base / kLegacyFolder);
        }
    }
    for (const auto& candidate : candidates) {
        if (same_path(candidate, data_dir) || !metadata_readable(candidate / "config.json")) {
            continue;
        }
        move_legacy_items(candidate, data_dir);
        return;
    }
}

// Unset variables add no entry, so the list is empty when none of the three is set.
std::vector<std::filesystem::path> onedrive_roots() {
    std::vector<std::filesystem::path> roots;
    for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
        if (auto value = file::environment(name)) {
            roots.emplace_back(*value);
        }
    }
    return roots;
}

}  // namespace

// A directory from the environment is returned as it stands, with no migration. Otherwise
// migration is tried only while config.json is not there, so existing settings are not replaced by
// old ones.
std::filesystem::path resolve_data_dir() {
    if (auto value = file::environment("MARVOLIN_DATA_DIR")) {
        return std::filesystem::path(*value);
    }
    auto base = known_folder_path(KnownFolder::roaming_app_data);
    if (!base) {
        base = known_folder_path(KnownFolder::profile);
    }
    auto data_dir = base.value_or(".") / kDataDirName;
    if (!metadata_readable(config_path(data_dir))) {
        migrate_legacy_data(data_dir);
    }
    return data_dir;
}

std::filesystem::path config_path(const std::filesystem::path& data_dir) {
    return data_dir / "config.json";
}

Result<std::optional<Config>> load_config(const std::filesystem::path& path) {
    return read_json_file<Config>(path);
}

Result<Config> read_config(std::string_view text) {
    return json::read<Config>(text);
}

Result<std::string> config_json(const Config& config) {
    auto target = path_to_json_text(config.target_dir);
    if (!target) {
        return fail(target.error());
    }
    json::Json value;
    value["target_dir"] = *target;
    value["server_name"] = config.server_name;
    value["preferred_port"] = config.preferred_port;
    value["folder_layout"] = folder_layout_text(config.folder_layout);
    return json::write(value, json::Style::pretty);
}

// A bare file name has no parent, so no folder is made for it. Errors in the first two steps
// return before the write, which leaves an existing file as it was.
Result<void> save_config(const std::filesystem::path& path, const Config& config) {
    // The folders come first, then the bytes: a path that is not text fails after them.
    if (path.has_parent_path()) {
        if (auto made = create_folders(path.parent_path()); !made) {
            return made;
        }
    }
    auto bytes = config_json(config);
    if (!bytes) {
        return fail(bytes.error());
    }
    return write_file_atomic(path, *bytes);
}

std::filesystem::path default_target_dir() {
    auto roots = onedrive_roots();
    return choose_default_target_dir(known_folder_path(KnownFolder::pictures),
                                     known_folder_path(KnownFolder::profile), roots);
}

std::filesystem::path choose_default_target_dir(
    const std::optional<std::filesystem::path>& pictures,
    const std::optional<std::filesystem::path>& profile,
    std::span<const std::filesystem::path> onedrive_roots) {
    std::optional<std::filesystem::path> folder = pictures;
    // This guessed folder goes through the same OneDrive test below as a known one.
    if (!folder && profile) {
        folder = *profile / "Pictures";
    }
    if (!folder) {
        return std::filesystem::path(".") / kDataDirName;
    }
    if (!path_inside_any_root(*folder, onedrive_roots)) {
        return *folder / kDataDirName;
    }
    return profile.value_or(".") / kDataDirName;
}

std::string server_name_from_host(std::string_view host) {
    std::string text = utf8_lossy(host);
    // The view points into text, which must outlive it; the return copies it into a new string.
    std::string_view name = trim_white_space(text);
    // Repeats, so "pc.local.local" gives "pc", and ".local" alone ends up empty and takes the
    // fixed name. The match is case-sensitive.
    while (name.ends_with(".local")) {
        name.remove_suffix(6);
    }
    return name.empty() ? std::string("Marvolin-PC") : std::string(name);
}

std::string default_server_name() {
    return server_name_from_host(host_name());
}

std::string normalize_path_for_compare(const std::filesystem::path& path) {
    std::string text = path_text_lossy(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    while (!text.empty() && text.back() == '\\') {
        text.pop_back();
    }
    return to_lower_full(text);
}

bool path_inside_any_root(const std::filesystem::path& path,
                          std::span<const std::filesystem::path> roots) {
    std::string normalized = normalize_path_for_compare(path);
    for (const auto& root : roots) {
        std::string r = normalize_path_for_compare(root);
        // An empty root would otherwise match network paths, since they begin with a backslash.
        if (r.empty()) {
            continue;
        }
        // The character after the root must be a separator: root "c:\one" is a prefix of
        // "c:\onedrive", but the next character is "d", so that path is outside.
        if (normalized == r || (normalized.starts_with(r) && normalized.size() > r.size() &&
                                normalized[r.size()] == '\\')) {
            return true;
        }
    }
    return false;
}

bool is_in_onedrive(const std::filesystem::path& path) {
    auto roots = onedrive_roots();
    return path_inside_any_root(path, roots);
}

}  // namespace marvolin
