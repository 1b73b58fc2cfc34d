/*
 * Checks the way of an upload from the temporary folder to its final place: preparing that folder,
 * choosing a date, finding a free name and setting the file time. The fixture writes uploads where
 * temp_dir_path puts them and passes their hash along with the path. The place_file tests cover
 * names, duplicates, failures and races; the store_upload tests then check date, folder and
 * placement together. Tests whose result depends on the local zone set that zone themselves.
 */
#include "storage/placement.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>

#include "hash.hpp"
#include "storage/fs_ops.hpp"
#include "testing/images.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_tz.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::storage {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// A temporary upload file holding CONTENT, and its hash.
struct Upload {
    fs::path path;
    // Computed from the file as written, so it belongs to the bytes on disk that place_file is
    // asked to file.
    std::string hash;
};

class Placement : public ::testing::Test {
protected:
    Upload upload(const std::string& id, std::string_view content) {
        // The location matters: a duplicate is deleted when it comes from the temporary folder,
        // but stays when it comes from elsewhere.
        fs::path path = temp_dir_path(target(), id);
        write_file(path, content);
        return {path, *hash_file(path)};
    }
    // One level below DIR, which leaves room beside the target for source images that must not
    // count as stored files.
    fs::path target() const { return dir.path() / "target"; }

    testing::TempDir dir;
};

TEST_F(Placement, NamesTakenOrIdenticalOrFolders) {
    fs::path folder = target() / "Pixel" / "2024" / "2024-05";
    write_file(folder / "IMG.JPG", "other");
    auto different = upload("u1", "content");
    // IMG.JPG holds other content, so the search moves on. Numbering starts at 2, the bare name
    // standing for the first.
    auto placed = place_file(different.path, folder, "IMG.JPG", different.hash);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->path, folder / "IMG (2).JPG");
    EXPECT_FALSE(placed->duplicate);
    EXPECT_EQ(read_file(folder / "IMG.JPG"), "other");
    EXPECT_FALSE(fs::exists(different.path));

    // The same content again: found under "(2)", the temporary file goes.
    auto same = upload("u2", "content");
    // The bare name still differs, but "IMG (2).JPG" now matches. The search has to compare each
    // taken name on its way, or the same photo would be stored again as number 3.
    auto dup = place_file(same.path, folder, "IMG.JPG", same.hash);
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->path, folder / "IMG (2).JPG");
    EXPECT_TRUE(dup->duplicate);
    EXPECT_FALSE(fs::exists(same.path));

    // A folder at the name is skipped.
    fs::create_directories(folder / "CLIP.MP4");
    auto clip = upload("u3", "clip");
    auto skipped = place_file(clip.path, folder, "CLIP.MP4", clip.hash);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->path, folder / "CLIP (2).MP4");
}

TEST_F(Placement, DuplicateOutsideTheTemporaryFolderStaysWhereItIs) {
    write_file(target() / "a" / "x.jpg", "same");
    write_file(target() / "b" / "x.jpg", "same");
    // The source is a lasting file in an ordinary folder. The match in "b" is reported, but the
    // source must stay because something else may still refer to it.
    auto placed = place_file(target() / "a" / "x.jpg", target() / "b", "x.jpg",
                             *hash_file(target() / "a" / "x.jpg"));
    ASSERT_TRUE(placed);
    EXPECT_TRUE(placed->duplicate);
    EXPECT_TRUE(fs::exists(target() / "a" / "x.jpg"));
}

TEST_F(Placement, AllNumbersTakenFailsAndKeepsTheUpload) {
    fs::path folder = target() / "full";
    fs::create_directories(folder / "f.txt");
    // Folders block a name whatever the upload contains. With the bare name and each number from 2
    // up to and including kMaxNameNumber taken, no candidate is left.
    for (std::uint32_t n = 2; n <= kMaxNameNumber; ++n) {
        fs::create_directory(folder / numbered_name("f.txt", n));
    }
    auto u = upload("u", "data");
    auto placed = place_file(u.path, folder, "f.txt", u.hash);
    ASSERT_FALSE(placed);
    EXPECT_EQ(storage_error_text(placed.error()), "io error: too many name collisions");
    // After the failure this is the one copy of the content, so it has to be kept for another
    // attempt.
    EXPECT_TRUE(fs::exists(u.path));
}

TEST_F(Placement, FolderThatCannotBeMadeIsTargetUnavailable) {
    // A plain file in the middle of the path makes creating folders below it fail for every user,
    // even one who may ignore permissions.
    write_file(target() / "Pixel", "a file where the device folder must go");
    auto u = upload("u", "data");
    auto placed = place_file(u.path, target() / "Pixel" / "2024", "a.jpg", u.hash);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().kind, StorageError::Kind::target_unavailable);
    // Only the fixed start of the message is compared; what follows the folder's path is left
    // open.
    EXPECT_TRUE(storage_error_text(placed.error())
                    .starts_with("target folder not available: " +
                                 (target() / "Pixel" / "2024").string() + ": "));
}

// Two placements racing for the same free name never replace one another.
TEST_F(Placement, ConcurrentPlacementsNeverOverwrite) {
    fs::path folder = target() / "race";
    // One pair of threads may happen to run one after the other, so fifty rounds with fresh names
    // give them more chances to overlap. The folder does not exist at first, so round 0 also lets
    // both threads create it.
    for (int round = 0; round < 50; ++round) {
        auto a = upload("a" + std::to_string(round), "A" + std::to_string(round));
        auto b = upload("b" + std::to_string(round), "B" + std::to_string(round));
        std::string name = "f" + std::to_string(round) + ".jpg";
        std::thread ta([&] { EXPECT_TRUE(place_file(a.path, folder, name, a.hash)); });
        std::thread tb([&] { EXPECT_TRUE(place_file(b.path, folder, name, b.hash)); });
        ta.join();
        tb.join();
        // A set, because either thread may win the bare name. Had one file replaced the other, one
        // of the two contents would be missing.
        std::set<std::string> contents = {read_file(folder / name),
                                          read_file(folder / numbered_name(name, 2))};
        EXPECT_EQ(contents, (std::set<std::string>{"A" + std::to_string(round),
                                                   "B" + std::to_string(round)}));
    }
}

TEST_F(Placement, StoreUploadFilesByExifDateAndSetsTheFileTime) {
    // POSIX zone strings count hours west of Greenwich as positive, which is why "-5" lies east.
    testing::ScopedTz tz("<+05>-5");  // the PC's zone: five hours east of UTC, no summer time
    auto image = testing::make_image(dir.path(), "jpg", "photo",
                                     "'-ExifIFD:DateTimeOriginal=2021:07:14 09:30:00'");
    ASSERT_FALSE(image.empty());
    auto temp = temp_dir_path(target(), "up1");
    // copy_file creates no folders, so the parent of the temporary path must exist first.
    fs::create_directories(temp.parent_path());
    fs::copy_file(image, temp);
    Storage storage{target(), FolderLayout::month};
    // The phone's date is left empty and the time of receipt is the present, so the year 2021 in
    // the path can only come from the EXIF tag. The colon in the name becomes an underscore on the
    // way.
    auto stored = store_upload(storage, temp, "Pixel", "IMG:1.jpg", *hash_file(temp), std::nullopt,
                               std::string("Ferien"), std::chrono::system_clock::now());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->path, target() / "Pixel" / "Ferien" / "2021" / "2021-07" / "IMG_1.jpg");
    EXPECT_EQ(stored->date_source, CaptureTimeSource::exif);
    // 09:30 on the PC's clock is 04:30 UTC.
    std::chrono::system_clock::time_point expected =
        std::chrono::sys_days{std::chrono::year{2021} / 7 / 14} + std::chrono::hours(4) +
        std::chrono::minutes(30);
    // File times run on a clock of their own whose epoch may differ from the system clock's, so
    // the expected instant is converted before comparing.
    EXPECT_EQ(fs::last_write_time(stored->path), fs::file_time_type::clock::from_sys(expected));
}

TEST_F(Placement, StoreUploadTakesThePhonesDateThenTheDayOfReceipt) {
    Storage storage{target(), FolderLayout::day};
    auto video = upload("v", "not an image");
    auto stored = store_upload(storage, video.path, "Pixel", "clip.mp4", video.hash,
                               std::string("2024-05-03T23:30:00-07:00"), std::nullopt,
                               std::chrono::system_clock::now());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->path, target() / "Pixel" / "2024" / "2024-05-03" / "clip.mp4");
    EXPECT_EQ(stored->date_source, CaptureTimeSource::capture_time);
    // Folder and file time part ways here. The folder keeps the day the phone wrote, 3 May, while
    // the file time is the instant: 23:30 at seven hours behind UTC is 06:30 UTC on 4 May.
    std::chrono::system_clock::time_point instant =
        std::chrono::sys_days{std::chrono::year{2024} / 5 / 4} + std::chrono::hours(6) +
        std::chrono::minutes(30);
    EXPECT_EQ(fs::last_write_time(stored->path), fs::file_time_type::clock::from_sys(instant));

    auto other = upload("w", "no date at all");
    // Noted before storing, because a file dated only by its receipt must come through the move
    // with its own modified time.
    auto mtime_before = fs::last_write_time(other.path);
    // The day of receipt is the local date of the time given: 21:00 UTC is already the next
    // day five hours east.
    testing::ScopedTz tz("<+05>-5");
    const std::chrono::system_clock::time_point now =
        std::chrono::sys_days{std::chrono::year{2030} / 1 / 1} + std::chrono::hours(21);
    auto received = store_upload(storage, other.path, "Pixel", "x.bin", other.hash, std::nullopt,
                                 std::nullopt, now);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->date_source, CaptureTimeSource::received);
    EXPECT_EQ(received->path.parent_path(), target() / "Pixel" / "2030" / "2030-01-02");
    EXPECT_EQ(fs::last_write_time(received->path), mtime_before);
}

TEST(CaptureTime, SourcesInOrder) {
    testing::TempDir dir;
    write_file(dir / "plain.bin", "x");
    // This date occurs in no text below, so finding it in a result proves that the fallback was
    // used.
    const CaptureDate fallback{2030, 1, 2};
    // The file has no EXIF data, which leaves the text as the first possible source. A text that
    // is refused, such as one from 1899, counts the same as no text.
    const struct {
        std::optional<std::string> text;
        CaptureDate date;
        CaptureTimeSource source;
    } cases[] = {
        {std::nullopt, fallback, CaptureTimeSource::received},
        {"2024:05:03 10:00:00", {2024, 5, 3}, CaptureTimeSource::capture_time},
        {"2024-05-03T23:30:00-07:00", {2024, 5, 3}, CaptureTimeSource::capture_time},
        {"1899:12:31 10:00:00", fallback, CaptureTimeSource::received},
        {"garbage", fallback, CaptureTimeSource::received},
    };
    for (const auto& c : cases) {
        auto [date, source] = capture_time_for(dir / "plain.bin", c.text, fallback);
        EXPECT_EQ(date, c.date) << c.text.value_or("none");
        EXPECT_EQ(source, c.source) << c.text.value_or("none");
    }
    // An EXIF-form text names a date but no instant, so it sets no file time.
    EXPECT_EQ(file_time_for(dir / "plain.bin", std::string("2024:05:03 10:00:00")), std::nullopt);
}

TEST(TempDir, CreatedProbedAndLegacyFolderTakenOver) {
    testing::TempDir dir;
    // The old folder holds a file, so the takeover is proved by content and not merely by a folder
    // of the new name.
    write_file(dir / ".kolvanta-tmp" / "old-upload", "partial");
    ASSERT_TRUE(ensure_temp_dir(dir.path()));
    EXPECT_EQ(read_file(dir / ".marvolin-tmp" / "old-upload"), "partial");
    EXPECT_FALSE(fs::exists(dir / ".kolvanta-tmp"));
    // The write test must clean up after itself, or its file would stay among the uploads.
    EXPECT_FALSE(fs::exists(dir / ".marvolin-tmp" / ".write-probe"));

    // Both present: both kept, only the new one used.
    fs::create_directory(dir / ".kolvanta-tmp");
    ASSERT_TRUE(ensure_temp_dir(dir.path()));
    EXPECT_TRUE(fs::exists(dir / ".kolvanta-tmp"));
    EXPECT_TRUE(fs::exists(dir / ".marvolin-tmp" / "old-upload"));
}

TEST(TempDir, UnusableTargetNamesTheTemporaryFolder) {
    testing::TempDir dir;
    write_file(dir / "target", "a file, not a folder");
    // No folder can be created inside a plain file. The error has to name the folder that was
    // wanted, not just the target.
    auto r = ensure_temp_dir(dir / "target");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StorageError::Kind::target_unavailable);
    EXPECT_TRUE(storage_error_text(r.error()).starts_with(
        "target folder not available: " + (dir / "target" / ".marvolin-tmp").string() + ": "));
    EXPECT_EQ(temp_dir_path("/t", "abc"), fs::path("/t/.marvolin-tmp/abc"));
}

}  // namespace
}  // namespace marvolin::storage
