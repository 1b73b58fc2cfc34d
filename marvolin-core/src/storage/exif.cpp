#include "storage/exif.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

// The library's 0.27 headers still name std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "support/unicode.hpp"

namespace marvolin::storage {

namespace {

// HEIF reading is off unless switched on; the library's log would go to standard error, and
// its XMP toolkit must be set up once before several threads read files.
void init_exif_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize();
    });
}

// Decimal digits with an optional leading '+'.
std::optional<std::uint32_t> parse_field(std::string_view field, bool allow_plus) {
    if (allow_plus && !field.empty() && field.front() == '+') {
        field.remove_prefix(1);
    }
    if (field.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char ch : field) {
        if (ch < '0' || ch > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    }
    return value;
}

// The clock time of the standard form "YYYY:MM:DD HH:MM:SS", if TEXT is exactly that form
// and names a day that exists.
std::optional<ExifTimeOfDay> parse_time_of_day(std::string_view text, const ExifDateTime& date) {
    if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    for (std::size_t at : {0, 5, 8}) {
        if (!parse_field(text.substr(at, at == 0 ? 4 : 2), false)) {
            return std::nullopt;
        }
    }
    const auto hour = parse_field(text.substr(11, 2), false);
    const auto minute = parse_field(text.substr(14, 2), false);
    const auto second = parse_field(text.substr(17, 2), false);
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day day{
        std::chrono::year{date.year}, std::chrono::month{date.month}, std::chrono::day{date.day}};
    if (!day.ok()) {
        return std::nullopt;
    }
    return ExifTimeOfDay{*hour, *minute, *second};
}

}  // namespace

std::optional<ExifDateTime> parse_exif_datetime(std::string_view text) {
    text = trim_white_space(text);
    if (text.size() < 10 || (text[4] != ':' && text[4] != '-') ||
        static_cast<unsigned char>(text[7]) >= 0x80) {
        return std::nullopt;
    }
    const auto year = parse_field(text.substr(0, 4), true);
    const auto month = parse_field(text.substr(5, 2), true);
    const auto day = parse_field(text.substr(8, 2), true);
    if (!year || !month || !day || *year < 1900 || *month < 1 || *month > 12 || *day < 1 ||
        *day > 31) {
        return std::nullopt;
    }
    ExifDateTime result{static_cast<std::int32_t>(*year), *month, *day, std::nullopt};
    result.time = parse_time_of_day(text, result);
    return result;
}

std::optional<std::string> exif_capture_text(const std::filesystem::path& file) {
    init_exif_library();
    try {
        // A plain file reader: a path given to the factory as text could be taken for a URL
        // or for standard input.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(file.string()));
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
        if (image.get() == nullptr) {
            return std::nullopt;
        }
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTime"}) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it != exif.end()) {
                return it->toString();
            }
        }
        return std::nullopt;
    } catch (...) {
        // Unreadable, unknown or damaged files simply have no EXIF date.
        return std::nullopt;
    }
}

std::optional<ExifDateTime> exif_date_of_file(const std::filesystem::path& file) {
    const auto text = exif_capture_text(file);
    if (!text) {
        return std::nullopt;
    }
    return parse_exif_datetime(*text);
}

}  // namespace marvolin::storage

#pragma GCC diagnostic pop
