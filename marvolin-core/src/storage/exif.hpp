// Capture dates from a file's EXIF data, and the reading of EXIF-style date texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marvolin::storage {

struct ExifTimeOfDay {
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;

    friend bool operator==(const ExifTimeOfDay&, const ExifTimeOfDay&) = default;
};

// A date read from an EXIF-style text. The time of day is only there when the whole text is
// the standard form "YYYY:MM:DD HH:MM:SS" naming a real calendar day and a valid clock time;
// the date alone is accepted from looser forms (see parse_exif_datetime).
struct ExifDateTime {
    std::int32_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    std::optional<ExifTimeOfDay> time;

    friend bool operator==(const ExifDateTime&, const ExifDateTime&) = default;
};

// Reads "YYYY:MM:DD", "YYYY-MM-DD" and the like, after trimming white space: the year in
// bytes 1-4, ':' or '-' at byte 5, the month in bytes 6-7, any ASCII byte at 8, the day in
// bytes 9-10; the rest only matters for the time of day. Fields are decimal digits with an
// optional leading '+'. Accepts years from 1900, months 1-12 and days 1-31.
std::optional<ExifDateTime> parse_exif_datetime(std::string_view text);

// The value of DateTimeOriginal, else DateTime, of the file's primary image, as text.
// Nothing when the file cannot be read, has no EXIF data or lacks both tags.
std::optional<std::string> exif_capture_text(const std::filesystem::path& file);

// parse_exif_datetime of exif_capture_text: the file's EXIF capture date, if it has a valid one.
std::optional<ExifDateTime> exif_date_of_file(const std::filesystem::path& file);

}  // namespace marvolin::storage
