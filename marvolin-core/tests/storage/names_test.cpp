/*
 * Table tests for the functions that turn outside text into file and folder names and build dated
 * folder paths. Most of them run a list of inputs against the exact expected result, with the
 * input or the result as the failure message where one is given. File names come first, then
 * device and album folders, which add folding of white space and fallbacks of their own, then
 * dates, numbering and the text form of the layout. The inputs are plain values, so no files or
 * folders have to be set up.
 */
#include "storage/names.hpp"

#include <string>

#include <gtest/gtest.h>

namespace marvolin {
namespace {

// For an ASCII character N is also the number of bytes, which lets a case land exactly on a byte
// limit.
std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

TEST(Names, SanitizeFileName) {
    // The order of steps shows in the results. "  aux." is trimmed to "aux" before the check for
    // device names and so becomes "_aux". The underscore comes before the cut: "CON." with 196 x
    // has 200 bytes, grows to 201 and loses one x. A device name is compared up to the first dot,
    // so "com9.tar.gz" is reserved, while "con .txt" is not because of its blank.
    const std::pair<std::string, std::string> cases[] = {
        // only the last path component counts
        {"C:\\Users\\Anna\\DCIM\\IMG_0001.JPG", "IMG_0001.JPG"},
        {"DCIM/IMG_0001.JPG", "IMG_0001.JPG"},
        {"DCIM/", "unnamed"},
        // characters Windows refuses, and controls
        {"a:b*c?.jpg", "a_b_c_.jpg"},
        {"\"<x>|y\".png", "__x__y_.png"},
        {"a\tb\nc\x7F.jpg", "abc.jpg"},
        {"a\u0085b\u009F\u00A0c.jpg", "ab\u00A0c.jpg"},  // C1 controls go, no-break space stays
        // white space, then dots and blanks at the end
        {"  holiday .jpg. . .", "holiday .jpg"},
        {"\u3000photo.jpg\u2028", "photo.jpg"},
        {"name. \u00A0", "name"},
        {"name\u00A0.", "name\u00A0"},  // other white space stops the removal
        {"...", "unnamed"},
        {"   ", "unnamed"},
        {".", "unnamed"},
        {"..", "unnamed"},
        {"", "unnamed"},
        {"\x01\x02", "unnamed"},
        // reserved device names
        {"nul", "_nul"},
        {"NUL.txt", "_NUL.txt"},
        {"com9.tar.gz", "_com9.tar.gz"},
        {"con.txt", "_con.txt"},
        {"LPT1", "_LPT1"},
        {"  aux.", "_aux"},
        {"nul1", "nul1"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {".con", ".con"},
        {"con .txt", "con .txt"},
        // byte limit
        {repeat('a', 250), repeat('a', 200)},
        {repeat('a', 199) + " b", repeat('a', 199) + " "},  // nothing trimmed after the cut
        {"CON." + repeat('x', 196), "_CON." + repeat('x', 195)},
        {repeat('a', 199) + "é", repeat('a', 199)},  // 2-byte character across the limit
        {repeat('a', 198) + "€", repeat('a', 198)},  // 3 bytes, cut after its first byte
        {repeat('a', 199) + "€", repeat('a', 199)},  // 3 bytes, cut after two
        {repeat('a', 197) + "😀", repeat('a', 197)},  // 4 bytes, cut after three
        {repeat('a', 198) + "😀", repeat('a', 198)},
        {repeat('a', 199) + "😀", repeat('a', 199)},
        {repeat('a', 196) + "😀", repeat('a', 196) + "😀"},  // exactly 200 bytes
        // ill-formed bytes come out as U+FFFD
        {"x\xFFy.jpg", "x\uFFFDy.jpg"},
    };
    // The limit counts bytes and never splits a character: 198 letters and a 4-byte emoji make 202
    // bytes, and the emoji goes as a whole, leaving 198 instead of 200.
    for (const auto& [text, name] : cases) {
        EXPECT_EQ(sanitize_file_name(text, kFileNameLimit), name) << text;
    }
}

TEST(Names, DeviceFolderName) {
    // Names that clean to nothing share the folder "Gerät" with a device really called "unnamed".
    // The limit here is 64 bytes: 63 letters and the 2-byte "ä" make 65, so the "ä" is dropped.
    const std::pair<std::string, std::string> cases[] = {
        {"  Pixel   7 \t", "Pixel 7"},
        {"Annas\u3000iPhone", "Annas iPhone"},
        {"Work/Phone", "Phone"},
        {"", "Gerät"},
        {" \n ", "Gerät"},
        {"unnamed", "Gerät"},
        {"...", "Gerät"},
        {"Gerät", "Gerät"},
        {"prn", "_prn"},
        {repeat('p', 100), repeat('p', 64)},
        {repeat('p', 63) + "ä", repeat('p', 63)},
    };
    for (const auto& [name, folder] : cases) {
        EXPECT_EQ(device_folder_name(name), folder) << name;
    }
}

TEST(Names, DeviceTargetDirAddsOnlyUsableAlbums) {
    const std::filesystem::path target = "/srv/Bilder";
    // An album whose cleaned name is empty or one of the fallback words adds no level, so its
    // files go straight into the device folder. "Urlaub/Strand" adds one level, not two, and ".."
    // does not climb out of the device folder.
    const std::pair<std::optional<std::string_view>, std::filesystem::path> cases[] = {
        {std::nullopt, "/srv/Bilder/Pixel 7"},
        {"Ferien 2024", "/srv/Bilder/Pixel 7/Ferien 2024"},
        {"  Ferien   2024 ", "/srv/Bilder/Pixel 7/Ferien 2024"},
        {"Urlaub/Strand", "/srv/Bilder/Pixel 7/Strand"},
        {"", "/srv/Bilder/Pixel 7"},
        {"   ", "/srv/Bilder/Pixel 7"},
        {"..", "/srv/Bilder/Pixel 7"},
        {"unnamed", "/srv/Bilder/Pixel 7"},
        {"Gerät", "/srv/Bilder/Pixel 7"},
    };
    for (const auto& [album, dir] : cases) {
        EXPECT_EQ(device_target_dir(target, "Pixel 7", album), dir) << album.value_or("(none)");
    }
}

TEST(Names, DayFolder) {
    // Years are padded to four digits, 987 giving "0987", so that folder names sort by date as
    // text. Longer years are not cut.
    const std::tuple<FolderLayout, CaptureDate, std::filesystem::path> cases[] = {
        {FolderLayout::month, {2024, 5, 3}, "2024/2024-05"},
        {FolderLayout::day, {2024, 5, 3}, "2024/2024-05-03"},
        {FolderLayout::month, {987, 12, 31}, "0987/0987-12"},
        {FolderLayout::day, {2023, 2, 31}, "2023/2023-02-31"},  // not checked against the calendar
        {FolderLayout::day, {12024, 1, 1}, "12024/12024-01-01"},
    };
    for (const auto& [layout, date, path] : cases) {
        EXPECT_EQ(day_folder(layout, date), path) << path;
    }
}

TEST(Names, NumberedName) {
    // The number goes before the last dot. A dot at the very start begins no extension, so
    // ".hidden" gets its number at the end, while "x." has an empty extension and keeps its dot
    // last.
    const std::tuple<std::string_view, std::uint32_t, std::string_view> cases[] = {
        {"IMG_0001.JPG", 2, "IMG_0001 (2).JPG"},
        {"archive.tar.gz", 3, "archive.tar (3).gz"},
        {"README", 2, "README (2)"},
        {".hidden", 2, ".hidden (2)"},
        {"x.", 2, "x (2)."},
        {"a.b.c", 10000, "a.b (10000).c"},
    };
    for (const auto& [name, n, numbered] : cases) {
        EXPECT_EQ(numbered_name(name, n), numbered);
    }
}

TEST(Names, FolderLayoutText) {
    // Both directions are compared with literal words, since a round trip alone would not notice a
    // changed word. Reading is case-sensitive: "Day" gives no value.
    EXPECT_EQ(folder_layout_text(FolderLayout::month), "month");
    EXPECT_EQ(folder_layout_text(FolderLayout::day), "day");
    EXPECT_EQ(folder_layout_from_text("day"), FolderLayout::day);
    EXPECT_EQ(folder_layout_from_text("month"), FolderLayout::month);
    EXPECT_EQ(folder_layout_from_text("Day"), std::nullopt);
}

}  // namespace
}  // namespace marvolin
