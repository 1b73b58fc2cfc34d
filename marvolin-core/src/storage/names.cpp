/*
 * Turns names given as text into single file and folder names, and builds from them the folder
 * path a file is stored under. sanitize_file_name does the main work by passing the text through
 * the small helpers in a fixed order; device and album names reach it through device_folder_name.
 * The functions share no changing state, so calls do not depend on each other.
 */
#include "storage/names.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "support/path.hpp"
#include "support/unicode.hpp"

namespace marvolin {

namespace {

// Device names that Windows reserves whatever extension follows them.
constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// Both kinds of slash count on every platform: "DCIM\Camera/a.jpg" gives "a.jpg". A text that ends
// in a separator gives an empty view.
std::string_view after_last_separator(std::string_view text) {
    const std::size_t sep = text.find_last_of("/\\");
    return sep == std::string_view::npos ? text : text.substr(sep + 1);
}

// C0 and C1 controls are dropped; the seven characters Windows refuses in names become "_".
std::string without_forbidden_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            continue;
        }
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            // The second byte must go as well; left alone it would be a stray continuation byte in
            // the output.
            ++i;
            continue;
        }
        out += std::string_view("\"*:<>?|").find(text[i]) != std::string_view::npos ? '_' : text[i];
    }
    return out;
}

// A text of nothing but dots and blanks, such as "..", comes out empty and so ends up as
// "unnamed".
std::string_view without_trailing_dots_and_blanks(std::string_view text) {
    const std::size_t last = text.find_last_not_of(". ");
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// The stem ends at the first dot, not the last: "con.tar.gz" is tested as "con" and matches.
bool is_reserved_stem(std::string_view name) {
    const std::string_view stem = name.substr(0, name.find('.'));
    return std::any_of(kReservedNames.begin(), kReservedNames.end(),
                       [&](std::string_view r) { return equal_ignoring_ascii_case(stem, r); });
}

}  // namespace

std::string sanitize_file_name(std::string_view text, std::size_t limit) {
    // Conversion comes first because the byte scan for C2 pairs and the cut at LIMIT both expect
    // valid UTF-8.
    const std::string valid = utf8_lossy(text);
    const std::string cleaned = without_forbidden_characters(after_last_separator(valid));
    const std::string_view trimmed = without_trailing_dots_and_blanks(trim_white_space(cleaned));
    if (trimmed.empty()) {
        return std::string(kUnnamedFile);
    }
    // The "_" goes on before the cut, so it counts towards LIMIT.
    std::string name =
        is_reserved_stem(trimmed) ? "_" + std::string(trimmed) : std::string(trimmed);
    name.resize(truncate_utf8(name, limit).size());
    return name;
}

std::string device_folder_name(std::string_view name) {
    std::string joined;
    for (const std::string_view word : split_white_space(name)) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += word;
    }
    std::string folder = sanitize_file_name(joined, kFolderNameLimit);
    // A phone or album really called "unnamed" also lands here, since the two cases look the same
    // by now.
    return folder == kUnnamedFile ? std::string(kUnnamedFolder) : folder;
}

std::filesystem::path device_target_dir(const std::filesystem::path& target_dir,
                                        std::string_view device_folder,
                                        std::optional<std::string_view> album) {
    std::filesystem::path dir = target_dir / path_from_utf8(device_folder);
    if (album) {
        const std::string album_folder = device_folder_name(*album);
        if (album_folder != kUnnamedFolder) {
            dir /= path_from_utf8(album_folder);
        }
    }
    return dir;
}

// 3 May 2024 gives "2024/2024-05" by month and "2024/2024-05-03" by day.
std::filesystem::path day_folder(FolderLayout layout, const CaptureDate& date) {
    const std::string year = fmt::format("{:04}", date.year);
    const std::string inner = layout == FolderLayout::day
                                  ? fmt::format("{}-{:02}-{:02}", year, date.month, date.day)
                                  : fmt::format("{}-{:02}", year, date.month);
    return std::filesystem::path(year) / inner;
}

std::string numbered_name(std::string_view name, std::uint32_t n) {
    const std::size_t dot = name.rfind('.');
    // The number goes before the last dot, so "a.tar.gz" becomes "a.tar (2).gz". A dot in first
    // place starts no extension: ".nomedia" becomes ".nomedia (2)".
    if (dot == std::string_view::npos || dot == 0) {
        return fmt::format("{} ({})", name, n);
    }
    return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

}  // namespace marvolin
