// Safe file and folder names from the phone's texts, and where in the target folder a file goes:
// target / device [/ album] / year / year-month (or year-month-day) / file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/folder_layout.hpp"

namespace marvolin {

// Byte limits of the UTF-8 form.
inline constexpr std::size_t kFileNameLimit = 200;
inline constexpr std::size_t kFolderNameLimit = 64;

inline constexpr std::string_view kUnnamedFile = "unnamed";
inline constexpr std::string_view kUnnamedFolder = "Gerät";

// The date that chooses the year and month or day folder; taken as it comes, not checked
// against the calendar (an EXIF text may well yield the 31st of February).
struct CaptureDate {
    std::int32_t year = 0;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;    // 1 to 31

    friend bool operator==(const CaptureDate&, const CaptureDate&) = default;
};

// A name that is safe as one Windows file or folder name: never empty, at most LIMIT bytes
// (LIMIT is at least the length of "unnamed").
std::string sanitize_file_name(std::string_view text, std::size_t limit);

// The folder name of a phone's display name or of an album name: words joined by single
// blanks, sanitised to at most 64 bytes; "Gerät" when nothing usable is left.
std::string device_folder_name(std::string_view name);

// The device folder, or the album folder inside it. DEVICE_FOLDER is the stored folder name and
// is used as it is; an album whose folder name would be "Gerät" adds no folder.
std::filesystem::path device_target_dir(const std::filesystem::path& target_dir,
                                        std::string_view device_folder,
                                        std::optional<std::string_view> album);

// The relative path of the year folder and the month or day folder below it.
std::filesystem::path day_folder(FolderLayout layout, const CaptureDate& date);

// The name tried when NAME is taken: "IMG_0001 (2).JPG", "README (2)". N is 2 or more.
std::string numbered_name(std::string_view name, std::uint32_t n);

}  // namespace marvolin
