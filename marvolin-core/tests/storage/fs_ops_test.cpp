/*
 * Exercises the file helpers on real files: moving without overwriting, setting the modified time
 * and measuring free space. The shared move tests run once for each listed MoveMethod, so both
 * routes must agree on content, mode, modified time and kind of error. Separate tests force what
 * those do not reach: a copy that breaks off part-way under a lowered file size limit, and a
 * rename that cannot work because the target is on another volume. Times and modes are read back
 * through lstat, not through the library.
 */
#include "storage/fs_ops.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "testing/log_capture.hpp"
#include "testing/scoped_tz.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::read_file;
using testing::write_file;

// Describes a symbolic link itself, not what it points to. A failed call marks the test as failed
// but does not stop it.
struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Joins whole seconds and nanoseconds so that times compare at full precision. The nanosecond part
// counts forward even before 1970.
sys_time<nanoseconds> mtime_of(const fs::path& p) {
    const auto st = stat_of(p);
    return sys_time<nanoseconds>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec));
}

// The 250 ms are there so that a move keeping only whole seconds does not compare equal.
const auto kTaken = sys_days{2021y / 7 / 14} + 9h + 30min + 250ms;

class MoveNoReplace : public ::testing::TestWithParam<MoveMethod> {
protected:
    testing::TempDir dir_;
};

TEST_P(MoveNoReplace, MovesContentModeAndModifiedTime) {
    const auto from = dir_ / "tmp" / "upload";
    const auto to = dir_ / "2021" / "IMG_0001.JPG";
    write_file(from, "photo bytes");
    fs::create_directories(to.parent_path());
    // Set after the content is written, since writing would replace the time. Changing the
    // permissions afterwards leaves the modified time alone.
    ASSERT_TRUE(set_modified_time(from, kTaken));
    // Mode 0640 differs from the 0644 that a usual umask of 022 gives a new file, so a copy that
    // forgets the mode is noticed.
    fs::permissions(from, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    ASSERT_TRUE(move_file_no_replace(from, to, GetParam()));

    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_file(to), "photo bytes");
    EXPECT_EQ(mtime_of(to), kTaken);
    EXPECT_EQ(stat_of(to).st_mode & 0777, 0640u);
}

TEST_P(MoveNoReplace, ExistingTargetIsNeverReplaced) {
    const auto from = dir_ / "upload";
    write_file(from, "new");
    write_file(dir_ / "taken", "old");
    fs::create_directory(dir_ / "folder");

    // Both kinds of occupant count as taken. The same source serves both attempts, so the first
    // refusal must leave it intact.
    for (const auto& to : {dir_ / "taken", dir_ / "folder"}) {
        const auto moved = move_file_no_replace(from, to, GetParam());
        ASSERT_FALSE(moved) << to;
        EXPECT_EQ(moved.error().kind, IoKind::already_exists) << to;
    }
    EXPECT_EQ(read_file(from), "new");
    EXPECT_EQ(read_file(dir_ / "taken"), "old");
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

TEST_P(MoveNoReplace, MissingSourceFailsWithoutLeavingATarget) {
    const auto moved = move_file_no_replace(dir_ / "gone", dir_ / "target", GetParam());
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, IoKind::not_found);
    // A copy that opened its output before its input would leave an empty file here.
    EXPECT_FALSE(fs::exists(dir_ / "target"));
}

INSTANTIATE_TEST_SUITE_P(Methods, MoveNoReplace,
                         ::testing::Values(MoveMethod::rename_or_copy, MoveMethod::copy),
                         [](const auto& info) {
                             // gtest needs unique names without blanks or punctuation for the
                             // parameters.
                             return info.param == MoveMethod::copy ? "Copy" : "RenameOrCopy";
                         });

// Lowers the file size limit of this process so that writes past it fail part-way.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process. Once it is ignored, the write fails with EFBIG, so
        // this has to come before the limit is lowered.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Only the soft limit goes down. An unprivileged process could not raise a lowered hard
        // limit again in the destructor.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undoes the steps in reverse order, so the low limit never meets the default signal action.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST(MoveNoReplaceCopy, CopyFailingPartWayLeavesNoFileAndKeepsTheSource) {
    testing::TempDir dir;
    const std::string content(3 << 20, 'x');
    write_file(dir / "upload", content);
    {
        // 3 << 19 is 1,572,864 bytes, half of the 3,145,728 in the upload, so the copy is well
        // under way when it fails. The block ends the limit before the second attempt, which needs
        // the full size.
        FileSizeLimit limit(3 << 19);
        const auto moved = move_file_no_replace(dir / "upload", dir / "IMG.JPG", MoveMethod::copy);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().os_code, EFBIG);
    }
    EXPECT_FALSE(fs::exists(dir / "IMG.JPG"));
    EXPECT_EQ(read_file(dir / "upload"), content);
    // The name is free again, so a later attempt succeeds.
    ASSERT_TRUE(move_file_no_replace(dir / "upload", dir / "IMG.JPG", MoveMethod::copy));
    EXPECT_EQ(read_file(dir / "IMG.JPG"), content);
}

TEST(MoveNoReplaceCopy, RealMoveAcrossVolumesCopiesAndSaysSo) {
    testing::TempDir dir;
    const fs::path other_volume = "/dev/shm";
    // Equal device numbers mean one volume, where the rename would succeed and the copy would not
    // be reached.
    if (!fs::is_directory(other_volume) ||
        stat_of(other_volume).st_dev == stat_of(dir.path()).st_dev) {
        GTEST_SKIP() << "no second volume next to " << dir.path();
    }
    const fs::path to = other_volume / dir.path().filename();
    write_file(dir / "upload", "bytes");
    testing::LogCapture capture;

    ASSERT_TRUE(move_file_no_replace(dir / "upload", to));

    EXPECT_EQ(read_file(to), "bytes");
    EXPECT_FALSE(fs::exists(dir / "upload"));
    // The target lies outside DIR and is removed by hand, before the ASSERT on the log could end
    // the test and leave it behind.
    fs::remove(to);
    const auto events = capture.with_message("rename failed, copying instead");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "marvolin_core::storage");
    EXPECT_NE(testing::LogCapture::field(events[0], "error"), std::nullopt);
}

TEST(SetModifiedTime, SetsOnlyTheModifiedTime) {
    testing::TempDir dir;
    const auto file = dir / "IMG.JPG";
    write_file(file, "x");
    // Gives the access time a fixed, recognisable value; UTIME_OMIT leaves the modified time as it
    // is.
    const timespec access[2] = {{1'000'000'000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), access, 0), 0);

    ASSERT_TRUE(set_modified_time(file, kTaken));
    EXPECT_EQ(mtime_of(file), kTaken);
    EXPECT_EQ(stat_of(file).st_atim.tv_sec, 1'000'000'000);

    // Half a second before the epoch has to be stored as second -1 plus 500,000,000 ns. Rounding
    // towards zero would give second 0 and a negative remainder.
    const auto before_1970 = sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms;
    ASSERT_TRUE(set_modified_time(file, before_1970));
    EXPECT_EQ(mtime_of(file), before_1970);

    const auto missing = set_modified_time(dir / "missing", kTaken);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoKind::not_found);
}

TEST(FreeSpaceOfTarget, MeasuresTheNearestExistingFolder) {
    testing::TempDir dir;
    const auto expected = fs::space(dir.path()).available;

    const auto below_missing = free_space_of_target(dir / "gone" / "deeper" / "target");
    ASSERT_TRUE(below_missing);
    EXPECT_GT(*below_missing, 0u);
    // Other programs write to the same volume meanwhile; the volume is what must match.
    const auto tolerance = std::uintmax_t{256} << 20;
    // The values are unsigned, so the smaller is taken from the larger; a plain difference could
    // wrap round. The tolerance is 268,435,456 bytes.
    EXPECT_LT(*below_missing > expected ? *below_missing - expected : expected - *below_missing,
              tolerance);

    // No part of this relative path exists, yet the search must still end at a folder that can be
    // measured.
    EXPECT_TRUE(free_space_of_target("no-such-folder/below"));
}

}  // namespace
}  // namespace marvolin::storage
