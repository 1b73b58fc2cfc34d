// Filing a received file into the target folder by device, album and capture date, the
// temporary folder that uploads are written into, and the error of all storage work.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/exif.hpp"
#include "storage/folder_layout.hpp"
#include "storage/names.hpp"
#include "support/error.hpp"

namespace marvolin::storage {

inline constexpr std::string_view kTempFolder = ".marvolin-tmp";
inline constexpr std::string_view kLegacyTempFolder = ".kolvanta-tmp";
inline constexpr std::string_view kProbeFile = ".write-probe";
inline constexpr std::uint32_t kMaxNameNumber = 10000;

// The target folder and layout a service works with; copied from its settings.
struct Storage {
    std::filesystem::path target_dir;
    FolderLayout folder_layout = FolderLayout::month;
};

struct StorageError {
    enum class Kind {
        target_unavailable,  // a folder in the target folder cannot be created or written
        io,                  // any other failure of a placement
    };
    Kind kind = Kind::io;
    std::string detail;  // target_unavailable: "<folder>: <error text>"
    IoError io;          // io: the error itself

    static StorageError target_unavailable(const std::filesystem::path& folder,
                                           const IoError& error);
    static StorageError from_io(IoError error);
};

// "target folder not available: ..." or "io error: ...".
std::string storage_error_text(const StorageError& error);

enum class CaptureTimeSource { exif, capture_time, received };
// "Exif", "CaptureTime" or "Received".
std::string_view capture_time_source_text(CaptureTimeSource source);

struct StoredFile {
    std::filesystem::path path;
    bool duplicate = false;
    CaptureTimeSource date_source = CaptureTimeSource::received;
};

struct PlacedFile {
    std::filesystem::path path;
    bool duplicate = false;
};

// Moves a finished upload to its place; a file without a date goes to the folder of NOW's
// local date. Runs on the blocking pool.
Result<StoredFile, StorageError> store_upload(
    const Storage& storage, const std::filesystem::path& temp_file, std::string_view device_folder,
    std::string_view name, std::string_view hash, const std::optional<std::string>& capture_time,
    const std::optional<std::string>& album, std::chrono::system_clock::time_point now);

// The date that picks the file's folder: EXIF first, then the phone's text, then FALLBACK.
std::pair<CaptureDate, CaptureTimeSource> capture_time_for(
    const std::filesystem::path& file, const std::optional<std::string>& capture_time,
    const CaptureDate& fallback);

// The instant for the file's modified time: the phone's RFC 3339 time, else the EXIF date and
// time in the PC's current UTC offset; none when neither is there.
std::optional<std::chrono::system_clock::time_point> file_time_for(
    const std::filesystem::path& file, const std::optional<std::string>& capture_time);

// Puts SOURCE into FOLDER under NAME or the first free numbered name, never replacing a file;
// a file with the same content under a tried name makes it a duplicate.
Result<PlacedFile, StorageError> place_file(const std::filesystem::path& source,
                                            const std::filesystem::path& folder,
                                            std::string_view name, std::string_view hash);

// Creates the temporary folder (taking over a legacy one) and proves it writable.
Result<void, StorageError> ensure_temp_dir(const std::filesystem::path& target_dir);

std::filesystem::path temp_dir_path(const std::filesystem::path& target_dir,
                                    std::string_view upload_id);

// The folder date of a calendar date.
CaptureDate capture_date(std::chrono::year_month_day date);

}  // namespace marvolin::storage
