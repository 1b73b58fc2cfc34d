/*
 * Moves files that are already stored to the folders that the current layout and their dates call
 * for. resort_files takes the index entries one by one; resort_entry works out the wanted folder,
 * has place_file move the file and writes the new path back into the entry. Folders that files
 * have left are collected on the way and removed at the end if they are empty.
 */
#include "storage/resort.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/file.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/path.hpp"
#include "support/time.hpp"

namespace marvolin::storage {

namespace {

namespace fs = std::filesystem;

// Removes FOLDER and then its parents while each is empty, below the target folder only.
void remove_emptied(const fs::path& target_dir, fs::path folder) {
    // From "Phone/2024/2024-05" it climbs to "2024" and "Phone". The climb ends at the target
    // folder itself, or at the first folder rmdir refuses, as it does for one that still has
    // entries.
    for (;;) {
        auto below = path_below(folder, target_dir);
        if (!below || below->empty()) {
            return;
        }
        if (::rmdir(folder.c_str()) != 0) {
            return;
        }
        folder = folder.parent_path();
    }
}

enum class Outcome { moved, unchanged, missing, elsewhere, error };

// ENTRY changes only when the result is moved; with any other outcome it keeps its old path.
Outcome resort_entry(const Storage& storage, IndexEntry& entry, std::vector<fs::path>& emptied) {
    auto found = file::info(entry.stored_path);
    if (!found || found->kind != file::Kind::regular) {
        return Outcome::missing;
    }
    auto below = path_below(entry.stored_path, storage.target_dir);
    if (!below || below->empty()) {
        return Outcome::elsewhere;
    }
    // The first component below the target folder is kept as the device folder:
    // "Phone/2024/2024-05/a.jpg" gives "Phone".
    std::string device = path_text_lossy(*below->begin());
    // Without a date from EXIF or the phone, the file's modified time decides, as a UTC date.
    auto [date, source] = capture_time_for(entry.stored_path, entry.capture_time,
                                           capture_date(utc_date(found->modified)));
    std::optional<std::string_view> album;
    if (entry.album) {
        album = *entry.album;
    }
    fs::path folder = device_target_dir(storage.target_dir, device, album) /
                      day_folder(storage.folder_layout, date);
    fs::path old_folder = entry.stored_path.parent_path();
    // Only folders are compared, so a file in the right place keeps a numbered name such as "a
    // (2).jpg".
    if (same_path(old_folder, folder)) {
        return Outcome::unchanged;
    }
    // The name on disk is used, with any number it has; the entry's name serves only if the path
    // has none.
    std::string name = entry.stored_path.has_filename()
                           ? path_text_lossy(entry.stored_path.filename())
                           : entry.name;
    auto placed = place_file(entry.stored_path, folder, name, entry.hash);
    if (!placed) {
        log::warn(log::target::storage, "resort failed",
                  {log::display("path", path_text_lossy(entry.stored_path)),
                   log::display("error", storage_error_text(placed.error()))});
        return Outcome::error;
    }
    emptied.push_back(old_folder);
    // For a duplicate this is the equal file already there, and the entry still counts as moved.
    entry.stored_path = placed->path;
    return Outcome::moved;
}

}  // namespace

ResortReport& ResortReport::operator+=(const ResortReport& other) {
    moved += other.moved;
    unchanged += other.unchanged;
    missing += other.missing;
    elsewhere += other.elsewhere;
    errors += other.errors;
    return *this;
}

std::string ResortReport::debug_text() const {
    return fmt::format(
        "ResortReport {{ moved: {}, unchanged: {}, missing: {}, elsewhere: {}, errors: {} }}",
        moved, unchanged, missing, elsewhere, errors);
}

// PROGRESS must hold a function, as calling an empty one throws. It runs before each entry, and
// each entry raises exactly one counter.
ResortReport resort_files(const Storage& storage, std::vector<IndexEntry>& entries,
                          const std::function<void()>& progress) {
    ResortReport report;
    std::vector<fs::path> old_folders;
    for (IndexEntry& entry : entries) {
        progress();
        switch (resort_entry(storage, entry, old_folders)) {
            case Outcome::moved:
                ++report.moved;
                break;
            case Outcome::unchanged:
                ++report.unchanged;
                break;
            case Outcome::missing:
                ++report.missing;
                break;
            case Outcome::elsewhere:
                ++report.elsewhere;
                break;
            case Outcome::error:
                ++report.errors;
                break;
        }
    }
    // std::unique drops only neighbours, so equal folders must first be sorted next to each other.
    std::sort(old_folders.begin(), old_folders.end());
    old_folders.erase(std::unique(old_folders.begin(), old_folders.end(), same_path),
                      old_folders.end());
    // A parent sorts before its subfolders, so going backwards tries the inner folders first.
    for (auto it = old_folders.rbegin(); it != old_folders.rend(); ++it) {
        remove_emptied(storage.target_dir, *it);
    }
    return report;
}

}  // namespace marvolin::storage
