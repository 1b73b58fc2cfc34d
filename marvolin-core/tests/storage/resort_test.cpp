/*
 * Checks how stored files are filed again when the folder layout changes. resort_files takes a
 * storage and a list of index entries, finds each file's date, moves the file to the folder which
 * that date and the layout call for, and writes the new path back into the entry. The tests look
 * at the report, the entries and the disk, since all three have to agree. The numbers in a
 * ResortReport stand for moved, unchanged, missing, elsewhere and errors, in that order.
 */
#include "storage/resort.hpp"

#include <gtest/gtest.h>

#include "hash.hpp"
#include "testing/images.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_tz.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::storage {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class Resort : public ::testing::Test {
protected:
    // A stored photo whose EXIF date is DATE ("2024:05:03 10:00:00"), at RELATIVE below the
    // target folder.
    IndexEntry photo(const std::string& relative, const std::string& date) {
        // The counter keeps source images apart, because two photos may share a stored name. They
        // are made beside the target folder and so do not appear in tree().
        auto image = testing::make_image(dir.path(), "jpg", "src" + std::to_string(count++),
                                         "'-ExifIFD:DateTimeOriginal=" + date + "'");
        EXPECT_FALSE(image.empty());
        fs::path stored = target() / relative;
        fs::create_directories(stored.parent_path());
        fs::copy_file(image, stored);
        // The optional fields start empty, which leaves the EXIF tag to supply the date. A test
        // that needs an album sets it afterwards.
        return IndexEntry{stored.filename().string(),
                          fs::file_size(stored),
                          *hash_file(stored),
                          stored,
                          std::nullopt,
                          std::nullopt};
    }
    fs::path target() const { return dir.path() / "target"; }

    // Every regular file below the target folder, relative to it.
    std::set<std::string> tree() const {
        // Folders are listed as well, marked by a final slash, so that an emptied folder left
        // behind shows up as a difference.
        std::set<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(target())) {
            out.insert(fs::relative(e.path(), target()).string() + (e.is_directory() ? "/" : ""));
        }
        return out;
    }

    testing::TempDir dir;
    int count = 0;
};

TEST_F(Resort, MonthToDayAndBackCleansEmptiedFolders) {
    std::vector<IndexEntry> entries = {
        photo("Pixel/2024/2024-05/a.jpg", "2024:05:03 10:00:00"),
        photo("Pixel/2024/2024-05/b.jpg", "2024:05:04 10:00:00"),
        photo("Pixel/Ferien/2023/2023-01/c.jpg", "2023:01:09 10:00:00"),
    };
    // The album forms a level of c.jpg's path between device and year, and the entry has to say
    // the same.
    entries[2].album = "Ferien";
    int calls = 0;
    // The target is spelled with a final slash here, while the entries' paths were built without
    // one. They must still be recognised as lying below it.
    Storage day{target().string() + "/", FolderLayout::day};
    auto report = resort_files(day, entries, [&] { ++calls; });
    // The callback runs once for each entry, so three entries give three calls.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(report, (ResortReport{3, 0, 0, 0, 0}));
    EXPECT_EQ(tree(), (std::set<std::string>{
                          "Pixel/", "Pixel/2024/", "Pixel/2024/2024-05-03/",
                          "Pixel/2024/2024-05-03/a.jpg", "Pixel/2024/2024-05-04/",
                          "Pixel/2024/2024-05-04/b.jpg", "Pixel/Ferien/", "Pixel/Ferien/2023/",
                          "Pixel/Ferien/2023/2023-01-09/", "Pixel/Ferien/2023/2023-01-09/c.jpg"}));
    EXPECT_EQ(entries[0].stored_path, target() / "Pixel/2024/2024-05-03/a.jpg");

    Storage month{target(), FolderLayout::month};
    // Works on the paths the first run wrote back. With the old paths the files would no longer be
    // found and would count as missing.
    report = resort_files(month, entries, [] {});
    EXPECT_EQ(report, (ResortReport{3, 0, 0, 0, 0}));
    EXPECT_EQ(tree(),
              (std::set<std::string>{
                  "Pixel/", "Pixel/2024/", "Pixel/2024/2024-05/", "Pixel/2024/2024-05/a.jpg",
                  "Pixel/2024/2024-05/b.jpg", "Pixel/Ferien/", "Pixel/Ferien/2023/",
                  "Pixel/Ferien/2023/2023-01/", "Pixel/Ferien/2023/2023-01/c.jpg"}));

    // A file already in its right place must not clash with itself and end up as "a (2).jpg"; a
    // repeated run finds all three unchanged.
    report = resort_files(month, entries, [] {});
    EXPECT_EQ(report, (ResortReport{0, 3, 0, 0, 0}));
}

TEST_F(Resort, MissingAndElsewhereAreCountedAndLeftAlone) {
    testing::TempDir old_target;
    write_file(old_target / "Pixel/2024/2024-05/x.jpg", "elsewhere");
    // The second file does exist, so it is its place outside the target that makes it "elsewhere".
    // The first path lies below the target but has no file.
    std::vector<IndexEntry> entries = {
        IndexEntry{"gone.jpg", 1, "h", target() / "Pixel/2024/2024-05/gone.jpg", {}, {}},
        IndexEntry{"x.jpg", 1, "h", old_target / "Pixel/2024/2024-05/x.jpg", {}, {}},
        IndexEntry{"t", 1, "h", target(), {}, {}},
    };
    // Brings the target folder into being, so that the third entry's path exists and is a folder.
    write_file(target() / "keep", "");
    auto before = entries;
    auto report = resort_files(Storage{target(), FolderLayout::day}, entries, [] {});
    // The target folder itself is no regular file: missing.
    EXPECT_EQ(report, (ResortReport{0, 0, 2, 1, 0}));
    EXPECT_EQ(entries, before);
    EXPECT_TRUE(fs::exists(old_target / "Pixel/2024/2024-05/x.jpg"));
    EXPECT_EQ(report.debug_text(),
              "ResortReport { moved: 0, unchanged: 0, missing: 2, elsewhere: 1, errors: 0 }");
}

TEST_F(Resort, SameNameWithOtherContentGetsANumberAndIdenticalFileIsShared) {
    std::vector<IndexEntry> entries = {
        photo("Pixel/2024/2024-05-03/a.jpg", "2024:05:03 10:00:00"),
        photo("Pixel/2024/2024-05-04/a.jpg", "2024:05:04 10:00:00"),
    };
    // Two day folders merge into one month folder. Entries are taken in list order: the first gets
    // the bare name, the second meets different content there and gets number 2.
    auto report = resort_files(Storage{target(), FolderLayout::month}, entries, [] {});
    EXPECT_EQ(report, (ResortReport{2, 0, 0, 0, 0}));
    EXPECT_EQ(entries[0].stored_path, target() / "Pixel/2024/2024-05/a.jpg");
    EXPECT_EQ(entries[1].stored_path, target() / "Pixel/2024/2024-05/a (2).jpg");

    // An identical copy at the new name: the entry points to it, the old copy stays.
    auto copy = photo("Pixel/2024/2024-05-03/a.jpg", "2024:05:03 10:00:00");
    // Both copies are called b.jpg, because a.jpg in the month folder is taken by the first half
    // of this test. The entry was built for a.jpg, so its path is then changed by hand to follow
    // the rename.
    fs::copy_file(copy.stored_path, target() / "Pixel/2024/2024-05/b.jpg");
    fs::rename(copy.stored_path, target() / "Pixel/2024/2024-05-03/b.jpg");
    copy.stored_path = target() / "Pixel/2024/2024-05-03/b.jpg";
    std::vector<IndexEntry> dup = {copy};
    report = resort_files(Storage{target(), FolderLayout::month}, dup, [] {});
    // Counts as moved although no file travels: what changed is the path in the entry.
    EXPECT_EQ(report, (ResortReport{1, 0, 0, 0, 0}));
    EXPECT_EQ(dup[0].stored_path, target() / "Pixel/2024/2024-05/b.jpg");
    EXPECT_TRUE(fs::exists(target() / "Pixel/2024/2024-05-03/b.jpg"));
}

// Without EXIF or capture time the date is the UTC date of the file's modified time, whatever
// the PC's zone: 23:30 UTC is already the next day five hours east.
TEST_F(Resort, FileWithoutDatesGoesByTheUtcDayOfItsModifiedTime) {
    // In this zone the modified time below reads 04:30 on 4 May, so going by the local date would
    // give the folder 2024-05-04.
    testing::ScopedTz tz("<+05>-5");
    write_file(target() / "Pixel/2024/2024-05/clip.mp4", "no dates");
    fs::path stored = target() / "Pixel/2024/2024-05/clip.mp4";
    std::chrono::system_clock::time_point modified =
        std::chrono::sys_days{std::chrono::year{2024} / 5 / 3} + std::chrono::hours(23) +
        std::chrono::minutes(30);
    // Set after the content is written, because writing stamps the file with the present time.
    // Hashing it afterwards only reads.
    fs::last_write_time(stored, fs::file_time_type::clock::from_sys(modified));
    // 8 is the length in bytes of "no dates".
    std::vector<IndexEntry> entries = {
        IndexEntry{"clip.mp4", 8, *hash_file(stored), stored, {}, {}}};
    auto report = resort_files(Storage{target(), FolderLayout::day}, entries, [] {});
    EXPECT_EQ(report, (ResortReport{1, 0, 0, 0, 0}));
    EXPECT_EQ(entries[0].stored_path, target() / "Pixel/2024/2024-05-03/clip.mp4");
}

TEST_F(Resort, FailedMoveIsCountedAndLogged) {
    std::vector<IndexEntry> entries = {photo("Pixel/2024/2024-05/a.jpg", "2024:05:03 10:00:00")};
    write_file(target() / "Pixel/2024/2024-05-03", "a file where the day folder must go");
    testing::LogCapture logs;
    auto report = resort_files(Storage{target(), FolderLayout::day}, entries, [] {});
    // Only the error count rises. The entry keeps its old path, so it still leads to the file and
    // a later run can try again.
    EXPECT_EQ(report, (ResortReport{0, 0, 0, 0, 1}));
    EXPECT_EQ(entries[0].stored_path, target() / "Pixel/2024/2024-05/a.jpg");
    EXPECT_EQ(logs.with_message("resort failed").size(), 1u);
}

}  // namespace
}  // namespace marvolin::storage
