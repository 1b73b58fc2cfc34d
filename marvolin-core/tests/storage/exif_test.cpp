/*
 * Checks how capture dates are read from EXIF at two levels: parsing the text of a tag, and
 * fetching that text out of real image files. The parser test runs a table of strings through
 * parse_exif_datetime and compares each result with an optional date whose time of day is itself
 * optional. The file tests make small images with chosen tags and read each one back twice, as raw
 * text and as a parsed date, so a failure shows which half broke.
 */
#include "storage/exif.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/images.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::storage {
namespace {

namespace fs = std::filesystem;

// --- parse_exif_datetime ---------------------------------------------------------------

struct ParseCase {
    std::string text;
    // Empty when the whole text must be refused. A text with a good date but an unusable clock
    // part expects a date without a time of day instead.
    std::optional<ExifDateTime> expected;
};

// Expected value for a text that yields a day but no clock time, such as "2021:07:14 24:00:00":
// hour 24 is out of range, so only the date survives.
ExifDateTime date(std::int32_t y, unsigned m, unsigned d) {
    return {y, m, d, std::nullopt};
}
ExifDateTime date_time(std::int32_t y, unsigned m, unsigned d, unsigned hh, unsigned mm,
                       unsigned ss) {
    return {y, m, d, ExifTimeOfDay{hh, mm, ss}};
}

TEST(ParseExifDatetime, AcceptsTheDateFormsAndTheTimeOnlyInTheStandardForm) {
    // The parts sit in fixed columns. In "2021:7:14 10:00:00" the two month columns hold "7:",
    // which is no number, so the text is refused, while "+7" in the same columns counts as 7.
    const std::vector<ParseCase> cases = {
        {"2021:07:14 09:30:00", date_time(2021, 7, 14, 9, 30, 0)},
        {" \t2021:07:14 23:59:59\n", date_time(2021, 7, 14, 23, 59, 59)},
        {"\u3000\u00a02024-05-03\u2028", date(2024, 5, 3)},
        {"2024:05:03", date(2024, 5, 3)},
        {"2024-05-03T23:30:00-07:00", date(2024, 5, 3)},
        {"2024:05x03 anything", date(2024, 5, 3)},
        {"2021:+7:+4", date(2021, 7, 4)},
        {"1900:01:01 00:00:00", date_time(1900, 1, 1, 0, 0, 0)},
        // The date counts days up to 31 in every month; only the clock time needs a real day.
        {"2021:02:31 10:00:00", date(2021, 2, 31)},
        {"2021:07:14 24:00:00", date(2021, 7, 14)},
        {"2021:07:14 09:60:00", date(2021, 7, 14)},
        {"2021:07:14 09:30:00.5", date(2021, 7, 14)},
        {"2021-07-14 09:30:00", date(2021, 7, 14)},
        {"0000:00:00 00:00:00", std::nullopt},
        {"1899:12:31 10:00:00", std::nullopt},
        {"2021:13:01 10:00:00", std::nullopt},
        {"2021:00:10", std::nullopt},
        {"2021:07:00", std::nullopt},
        {"2021:07:32", std::nullopt},
        {"2021/07/14", std::nullopt},
        {"2021:7:14 10:00:00", std::nullopt},
        {"2021:07:1", std::nullopt},
        {"    :  :   ", std::nullopt},
        {"++21:07:14", std::nullopt},
        {"not a date", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes make white space at the ends of a failing text visible.
        EXPECT_EQ(parse_exif_datetime(c.text), c.expected) << '"' << c.text << '"';
    }
}

// --- reading files -----------------------------------------------------------------------

class ExifFiles : public ::testing::Test {
protected:
    // TAGS carries its own single quotes round each assignment, since the values contain blanks
    // and one string may hold two assignments.
    fs::path image(const std::string& format, const std::string& name, const std::string& tags) {
        return testing::make_image(dir_.path(), format, name, tags);
    }

    // Each tag case in FORMAT, read back through the library.
    void expect_tag_cases(const std::string& format) {
        struct FileCase {
            std::string name;
            std::string tags;
            std::optional<std::string> text;
            std::optional<ExifDateTime> date;
        };
        // Text and date are expected separately: "invalid" and "zero" have a text but no date,
        // "untagged" has neither. In "both" the years differ, 2021 against 2020, so the result
        // shows which tag was read.
        const std::vector<FileCase> cases = {
            {"original", "'-ExifIFD:DateTimeOriginal=2021:07:14 09:30:00'", "2021:07:14 09:30:00",
             date_time(2021, 7, 14, 9, 30, 0)},
            {"modified", "'-IFD0:ModifyDate=2020:01:02 03:04:05'", "2020:01:02 03:04:05",
             date_time(2020, 1, 2, 3, 4, 5)},
            {"both",
             "'-ExifIFD:DateTimeOriginal=2021:07:14 09:30:00' '-IFD0:ModifyDate=2020:01:02 "
             "03:04:05'",
             "2021:07:14 09:30:00", date_time(2021, 7, 14, 9, 30, 0)},
            // A bad original is not replaced by the other tag.
            {"invalid",
             "'-ExifIFD:DateTimeOriginal=not a date' '-IFD0:ModifyDate=2020:01:02 03:04:05'",
             "not a date", std::nullopt},
            {"zero", "'-ExifIFD:DateTimeOriginal=0000:00:00 00:00:00'", "0000:00:00 00:00:00",
             std::nullopt},
            {"untagged", "", std::nullopt, std::nullopt},
        };
        for (const auto& c : cases) {
            const fs::path file = image(format, c.name, c.tags);
            // A failed ASSERT returns from this helper only: the remaining cases of this format
            // are dropped, but a caller looping over formats goes on with the next one.
            ASSERT_FALSE(file.empty()) << "could not make the " << format << " fixture " << c.name;
            EXPECT_EQ(exif_capture_text(file), c.text) << format << " " << c.name;
            EXPECT_EQ(exif_date_of_file(file), c.date) << format << " " << c.name;
        }
    }

    testing::TempDir dir_;
};

TEST_F(ExifFiles, ReadsOriginalElseModifiedDateFromJpegPngAndWebp) {
    for (const std::string format : {"jpg", "png", "webp"}) {
        expect_tag_cases(format);
    }
}

TEST_F(ExifFiles, ReadsHeic) {
    // Tries to write a tiny picture first, because HEIC support depends on the encoder installed.
    // A failed command skips the test instead of failing it.
    if (!testing::run_quietly("convert -size 8x8 xc:red -strip " +
                              testing::shell_quoted(dir_ / "base.heic"))) {
        GTEST_SKIP() << "this machine cannot write HEIC files";
    }
    expect_tag_cases("heic");
}

TEST_F(ExifFiles, FilesWithoutImageDataHaveNoDate) {
    testing::write_file(dir_ / "clip.mp4", "not really a video");
    fs::create_directory(dir_ / "folder.jpg");
    // Another file type, a missing path and a folder with an image's extension all have to come
    // back as "no value" from both functions.
    for (const fs::path& p : {dir_ / "clip.mp4", dir_ / "missing.jpg", dir_ / "folder.jpg"}) {
        EXPECT_EQ(exif_capture_text(p), std::nullopt) << p;
        EXPECT_EQ(exif_date_of_file(p), std::nullopt) << p;
    }
}

}  // namespace
}  // namespace marvolin::storage
