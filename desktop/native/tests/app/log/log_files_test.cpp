/*
 * Checks how daily log files are named, which old ones are deleted and how an open log moves on to
 * the next day's file. Pruning runs on a real temporary folder with write times set by hand. The
 * day change runs on a fake clock and fake files, so midnight comes when a test advances the
 * clock.
 */
#include "app/log/log_files.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/fake/fake_platform.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// Converts from the system clock, as the file clock may count from another epoch.
void set_written(const fs::path& p, SystemTime t) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(t));
}

TEST(DailyLogName, IsThePrefixAndTheUtcDate) {
    EXPECT_EQ(daily_log_name(sys_days{2026y / 12 / 7}), "desktop.log.2026-12-07");
    // A year below 1000 is padded to four digits, which keeps the names in date order when sorted
    // as text.
    EXPECT_EQ(daily_log_name(sys_days{999y / 1 / 31}), "desktop.log.0999-01-31");
}

TEST(PruneOldLogs, DeletesOnlyOldFilesWithThePrefix) {
    testing::TempDir dir;
    const SystemTime now = sys_days{2026y / 12 / 17} + 12h + 345678us;
    // 1'209'600 s is 14 days, which puts the cutoff on 3 December, just after noon.
    const SystemTime cutoff = now - 1'209'600s;
    const SystemTime old = cutoff - 1ns;
    struct Entry {
        std::string name;
        SystemTime written;
        bool folder;
        bool stays;
    };
    // The prefix must match in case and from the first character, but needs no dot after it:
    // desktop.logX goes, xdesktop.log stays. An entry written exactly at the cutoff stays, and one
    // a nanosecond older goes.
    const std::vector<Entry> entries = {
        {"desktop.log.2026-11-01", old, false, false},
        {"desktop.log", old, false, false},
        {"desktop.logX", cutoff - 30 * 24h, false, false},
        {"desktop.log.at-cutoff", cutoff, false, true},
        {"desktop.log.2026-12-16", now - 24h, false, true},
        {"Desktop.log.2026-11-01", old, false, true},
        {"desktop.lo", old, false, true},
        {"xdesktop.log", old, false, true},
        {"desktop.log.folder", old, true, true},
    };
    for (const Entry& e : entries) {
        if (e.folder) {
            fs::create_directory(dir / e.name);
            testing::write_file(dir / e.name / "inside", "x");
        } else {
            testing::write_file(dir / e.name, "line\n");
        }
        // Set last, because creating the file inside a folder renews the folder's own write time.
        set_written(dir / e.name, e.written);
    }
    // An entry whose time cannot be read is passed over.
    fs::create_symlink(dir / "gone", dir / "desktop.log.dangling");

    prune_old_logs(dir.path(), now);

    for (const Entry& e : entries) {
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), e.stays) << e.name;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "desktop.log.dangling"));
    EXPECT_TRUE(fs::exists(dir / "desktop.log.folder" / "inside"));
}

TEST(PruneOldLogs, AMissingFolderIsNoError) {
    testing::TempDir dir;
    prune_old_logs(dir / "absent", SystemTime{});
    SUCCEED();
}

struct DayRoll : ::testing::Test {
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(sys_days{2026y / 12 / 17} + 23h + 59min + 59s + 500ms);
    std::shared_ptr<platform::fake::FakeFiles> files =
        std::make_shared<platform::fake::FakeFiles>();
    const fs::path dir = "/data/logs";
};

TEST_F(DayRoll, MovesToTheNextFileAtUtcMidnight) {
    auto log = DailyLogFile::open(dir, files, clock);
    ASSERT_TRUE(log.has_value());
    (*log)->write_line("a\n");
    // Now 23:59:59.999, still the old day; one more millisecond makes it 00:00:00.000 on the 18th.
    clock->advance(499ms);
    (*log)->write_line("b\n");
    clock->advance(1ms);
    (*log)->write_line("c\n");
    EXPECT_EQ(files->contents(dir / "desktop.log.2026-12-17"), "a\nb\n");
    EXPECT_EQ(files->contents(dir / "desktop.log.2026-12-18"), "c\n");
    // One opening per day: the second line went to the file that was already open.
    EXPECT_EQ(files->opened().size(), 2u);
}

TEST_F(DayRoll, KeepsTheOldFileWhenTheNewDaysCannotBeOpened) {
    auto log = DailyLogFile::open(dir, files, clock);
    ASSERT_TRUE(log.has_value());
    files->refuse(dir / "desktop.log.2026-12-18");
    // Half a second into the 18th, the write meets the refused file and falls back to the open
    // one, so the line is not lost.
    clock->advance(1s);
    (*log)->write_line("late\n");
    EXPECT_EQ(files->contents(dir / "desktop.log.2026-12-17"), "late\n");
}

TEST_F(DayRoll, OpeningTodaysFileCanFail) {
    files->refuse(dir / "desktop.log.2026-12-17");
    // There is no earlier file to fall back on here, so the refusal comes back as an error.
    auto log = DailyLogFile::open(dir, files, clock);
    ASSERT_FALSE(log.has_value());
    EXPECT_EQ(log.error().kind, IoKind::permission_denied);
}

}  // namespace
}  // namespace marvolin::desktop::logging
