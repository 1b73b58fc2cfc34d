/*
 * Files a finished upload under its device, album and date, and prepares the temporary folder for
 * uploads. store_upload runs the whole path: it cleans the name, picks a date, builds the folder,
 * lets place_file find a name and move the file, then sets the modified time. place_file also
 * works alone for files that are already stored, and treats their duplicates differently from
 * those of uploads. Failures come back as a StorageError, except for steps that are not worth
 * losing a placed file over, which are logged or ignored.
 */
#include "storage/placement.hpp"

#include "hash.hpp"
#include "platform/file.hpp"
#include "storage/exif.hpp"
#include "storage/fs_ops.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/path.hpp"
#include "support/state_file.hpp"
#include "support/time.hpp"

namespace marvolin::storage {

namespace {

namespace fs = std::filesystem;

enum class Found { nothing, regular_file, other };

// The answer is only a first look. An entry whose kind cannot be had counts as nothing, and the
// later move still refuses to replace whatever is there.
Found what_is_at(const fs::path& path) {
    auto kind = file::kind_of(path);
    if (!kind) {
        return Found::nothing;
    }
    return kind == file::Kind::regular ? Found::regular_file : Found::other;
}

// Looks at the direct parent's name only. place_file uses this to decide whether a duplicate
// source may be deleted.
bool in_temp_folder(const fs::path& source) {
    return source.parent_path().filename() == kTempFolder;
}

// capture_time_for() from an EXIF date already read.
std::pair<CaptureDate, CaptureTimeSource> capture_time_from(
    const std::optional<ExifDateTime>& exif, const std::optional<std::string>& capture_time,
    const CaptureDate& fallback) {
    if (exif) {
        return {CaptureDate{exif->year, exif->month, exif->day}, CaptureTimeSource::exif};
    }
    if (capture_time) {
        // The strict form is tried before the loose one. A text without an offset, such as
        // "2024-05-03 10:00", is no RFC 3339 time, but the loose reader still gets 3 May 2024 from
        // it.
        if (auto rfc = parse_rfc3339(*capture_time)) {
            const auto& d = rfc->written_date;
            return {CaptureDate{static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                                static_cast<unsigned>(d.day())},
                    CaptureTimeSource::capture_time};
        }
        if (auto text = parse_exif_datetime(*capture_time)) {
            return {CaptureDate{text->year, text->month, text->day},
                    CaptureTimeSource::capture_time};
        }
    }
    return {fallback, CaptureTimeSource::received};
}

// file_time_for() from an EXIF date already read.
std::optional<std::chrono::system_clock::time_point> file_time_from(
    const std::optional<ExifDateTime>& exif, const std::optional<std::string>& capture_time) {
    // The order is the reverse of capture_time_from: the phone's text wins here, because RFC 3339
    // carries its offset and names an exact instant, while the EXIF fields read here have no zone.
    if (capture_time) {
        if (auto rfc = parse_rfc3339(*capture_time)) {
            if (auto instant = rfc->time_point()) {
                return instant;
            }
        }
    }
    // A date without a time of day is enough for a folder but not for a file time.
    if (!exif || !exif->time) {
        return std::nullopt;
    }
    using namespace std::chrono;
    // The day exists in the calendar, because parse_exif_datetime fills in the time only for real
    // days.
    sys_days day = year{exif->year} / month{exif->month} / exif->day;
    auto wall =
        day + hours{exif->time->hour} + minutes{exif->time->minute} + seconds{exif->time->second};
    // With an offset of +2 hours, 14:30:00 on the clock becomes 12:30:00 UTC. If the offset cannot
    // be found, the clock time is taken as UTC.
    auto offset = local_utc_offset(system_clock::now()).value_or(seconds{0});
    return time_point_cast<system_clock::duration>(wall - offset);
}

}  // namespace

StorageError StorageError::target_unavailable(const fs::path& folder, const IoError& error) {
    return StorageError{Kind::target_unavailable, path_text_lossy(folder) + ": " + error.text(),
                        error};
}

StorageError StorageError::from_io(IoError error) {
    return StorageError{Kind::io, {}, std::move(error)};
}

std::string storage_error_text(const StorageError& error) {
    if (error.kind == StorageError::Kind::target_unavailable) {
        return "target folder not available: " + error.detail;
    }
    return "io error: " + error.io.text();
}

std::string_view capture_time_source_text(CaptureTimeSource source) {
    switch (source) {
        case CaptureTimeSource::exif:
            return "Exif";
        case CaptureTimeSource::capture_time:
            return "CaptureTime";
        case CaptureTimeSource::received:
            return "Received";
    }
    return "Received";
}

CaptureDate capture_date(std::chrono::year_month_day date) {
    return CaptureDate{static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day())};
}

// Reads the file's EXIF data on each call, as file_time_for does; store_upload uses the inner
// functions instead to read it once.
std::pair<CaptureDate, CaptureTimeSource> capture_time_for(
    const fs::path& file, const std::optional<std::string>& capture_time,
    const CaptureDate& fallback) {
    return capture_time_from(exif_date_of_file(file), capture_time, fallback);
}

std::optional<std::chrono::system_clock::time_point> file_time_for(
    const fs::path& file, const std::optional<std::string>& capture_time) {
    return file_time_from(exif_date_of_file(file), capture_time);
}

// HASH must have the form hash_file returns, since the two are compared directly. Names are tried
// in order: if "a.jpg" holds other content and "a (2).jpg" is free, the file goes there, and an
// equal file under "a (3).jpg" is not noticed.
Result<PlacedFile, StorageError> place_file(const fs::path& source, const fs::path& folder,
                                            std::string_view name, std::string_view hash) {
    // New date and album folders are synced into their parents, so that a placed file's path
    // survives a power cut.
    if (auto made = create_folders(folder); !made) {
        return fail(StorageError::target_unavailable(folder, made.error()));
    }
    const bool from_temp = in_temp_folder(source);
    for (std::uint32_t n = 1; n <= kMaxNameNumber; ++n) {
        fs::path candidate = folder / (n == 1 ? std::string(name) : numbered_name(name, n));
        // This must come before the look at the candidate. Otherwise the source would be hashed
        // against itself, pass for a duplicate and, in the temporary folder, be deleted as the
        // only copy.
        if (same_path(candidate, source)) {
            return PlacedFile{candidate, false};
        }
        switch (what_is_at(candidate)) {
            case Found::nothing: {
                auto moved = move_file_no_replace(source, candidate);
                if (moved) {
                    return PlacedFile{candidate, false};
                }
                if (moved.error().kind == IoKind::already_exists) {
                    // Inside the switch, continue applies to the for loop and goes on to the next
                    // number.
                    continue;  // the name was taken after the check
                }
                return fail(StorageError::from_io(moved.error()));
            }
            case Found::regular_file: {
                auto existing = hash_file(candidate);
                // A file that cannot be read might be the same one, so the search ends with an
                // error instead of storing a possible second copy.
                if (!existing) {
                    return fail(StorageError::from_io(existing.error()));
                }
                if (*existing == hash) {
                    // Only an upload's temporary file is dropped. A source from elsewhere stays
                    // where it is, and the caller gets the path of the equal file.
                    if (from_temp) {
                        (void)file::remove(source);
                    }
                    return PlacedFile{candidate, true};
                }
                continue;
            }
            case Found::other:
                // A folder or other non-file blocks the name just as a different file does.
                continue;
        }
    }
    return fail(StorageError::from_io(IoError::other("too many name collisions")));
}

Result<StoredFile, StorageError> store_upload(const Storage& storage, const fs::path& temp_file,
                                              std::string_view device_folder, std::string_view name,
                                              std::string_view hash,
                                              const std::optional<std::string>& capture_time,
                                              const std::optional<std::string>& album,
                                              std::chrono::system_clock::time_point now) {
    std::string file_name = sanitize_file_name(name, kFileNameLimit);
    CaptureDate fallback = capture_date(local_date(now));
    // One EXIF read serves the folder date and the file time: the bytes do not change on the move.
    const auto exif = exif_date_of_file(temp_file);
    auto [date, source] = capture_time_from(exif, capture_time, fallback);
    std::optional<std::string_view> album_view;
    if (album) {
        album_view = *album;
    }
    fs::path folder = device_target_dir(storage.target_dir, device_folder, album_view) /
                      day_folder(storage.folder_layout, date);
    auto placed = place_file(temp_file, folder, file_name, hash);
    if (!placed) {
        return fail(placed.error());
    }
    // A duplicate is a file stored earlier and keeps its time. With no date from EXIF or the
    // phone, the modified time is also left alone.
    if (!placed->duplicate && source != CaptureTimeSource::received) {
        if (auto instant = file_time_from(exif, capture_time)) {
            // The file is already in place, so a failure here is only logged.
            if (auto set = set_modified_time(placed->path, *instant); !set) {
                log::debug(log::target::storage, "file date not set",
                           {log::display("path", path_text_lossy(placed->path)),
                            log::display("error", set.error().text())});
            }
        }
    }
    return StoredFile{placed->path, placed->duplicate, source};
}

Result<void, StorageError> ensure_temp_dir(const fs::path& target_dir) {
    fs::path temp = target_dir / kTempFolder;
    fs::path legacy = target_dir / kLegacyTempFolder;
    std::error_code ec;
    // The old folder is taken over only while nothing holds the new name. If the rename fails, a
    // new folder is created below.
    if (file::kind_of(legacy) == file::Kind::directory && !file::kind_of(temp, file::Links::own)) {
        (void)file::rename_replacing(legacy, temp);
    }
    fs::create_directories(temp, ec);
    if (ec) {
        return fail(StorageError::target_unavailable(temp, IoError::from_error_code(ec)));
    }
    // An existing folder may still refuse writes, so a small file is really written.
    fs::path probe = temp / kProbeFile;
    if (auto written = write_whole_file(probe, "ok"); !written) {
        return fail(StorageError::target_unavailable(temp, written.error()));
    }
    (void)file::remove(probe);
    return {};
}

// An UPLOAD_ID of one path component puts the file directly in the temporary folder, as
// in_temp_folder expects.
fs::path temp_dir_path(const fs::path& target_dir, std::string_view upload_id) {
    return target_dir / kTempFolder / upload_id;
}

}  // namespace marvolin::storage
