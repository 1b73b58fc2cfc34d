/*
 * Tests the tasks that bring the index, the files in the target folder and the server status back
 * in line with each other. The fixture opens a state with one paired phone; the tests then place
 * files, describe them in an index and run a task on the whole state. One task counts or forgets
 * entries whose file is gone, one moves files into the configured folder layout, and one clears a
 * status error once the target folder works again. Reports, index contents, files and log records
 * are compared afterwards.
 */
#include "service/maintenance.hpp"

#include <gtest/gtest.h>

#include "hash.hpp"
#include "service/core_state.hpp"
#include "testing/images.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::service {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr std::string_view kPhone = "phone-fingerprint";

class Maintenance : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened =
            open_core_state(dir / "data", Config{target(), "PC", 8737, FolderLayout::day});
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // state without checking it.
        ASSERT_TRUE(opened);
        state = *opened;
        // The phone is put straight into the device store, without the pairing steps. The key
        // "removed-phone" used below has no such row: it stands for an index that outlived its
        // device.
        state->devices.with([](DeviceStore& s) {
            s.devices.push_back(PairedDevice{std::string(kPhone), "Pixel", "Pixel", "", {}});
        });
    }
    fs::path target() const { return dir / "target"; }

    // Writes the file and describes it with its real size and hash. The entry is in no index until
    // it is passed to set_index.
    IndexEntry stored(const std::string& relative, std::string_view content) {
        fs::path path = target() / relative;
        write_file(path, content);
        return IndexEntry{path.filename().string(), content.size(), *hash_file(path), path, {}, {}};
    }
    void set_index(std::string_view key, std::vector<IndexEntry> entries) {
        // ASSERT_TRUE returns from the function it stands in, here the lambda, so the lambda must
        // return void. A failure is recorded but does not stop the calling test.
        state->index.with([&](IndexStore& index) {
            ASSERT_TRUE(set_index_entries(index, key, std::move(entries)));
        });
    }
    // Returns a copy, so a result taken before a task runs does not change with the index.
    std::vector<IndexEntry> index_of(std::string_view key) {
        return state->index.with(
            [&](IndexStore& index) { return (*index_entries(index, key))->entries(); });
    }

    testing::TempDir dir;
    std::shared_ptr<CoreState> state;
};

TEST_F(Maintenance, NothingToCheckGivesZeros) {
    testing::LogCapture logs;
    // Even a run with nothing to check logs its closing record, and that is the only one.
    EXPECT_EQ(missing_files_task(*state, true), MissingReport{});
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].message, "missing files done");
}

TEST_F(Maintenance, MissingFilesAreCountedThenForgottenUnreachableOnesNever) {
    auto a = stored("Pixel/2024/2024-05-03/a.jpg", "a");
    auto b = stored("Pixel/2024/2024-05-03/b.jpg", "b");
    auto kept = stored("Pixel/2024/2024-05-03/c.jpg", "c");
    // The drive's folder does not exist, so nothing can be said about the file itself. Such an
    // entry is counted as unreachable and must stay in the index.
    IndexEntry unplugged{"d.jpg", 1, "h", "/media/marvolin-no-such-drive/Pixel/d.jpg", {}, {}};
    set_index(kPhone, {a, b, kept, unplugged});
    // The file of this entry is gone too, but no device belongs to the key. The reports below say
    // 2 missing, not 3, and the entry survives.
    set_index("removed-phone", {IndexEntry{"z.jpg", 1, "h", target() / "gone.jpg", {}, {}}});
    fs::remove(a.stored_path);
    fs::remove(b.stored_path);

    // With false the task only counts: a and b are missing, none is forgotten, d.jpg is
    // unreachable, and the phone still has its four entries.
    EXPECT_EQ(missing_files_task(*state, false), (MissingReport{2, 0, 1}));
    EXPECT_EQ(index_of(kPhone).size(), 4u);

    testing::LogCapture logs;
    auto report = missing_files_task(*state, true);
    // The same two files are now forgotten as well, which leaves c.jpg and d.jpg in their old
    // order.
    EXPECT_EQ(report, (MissingReport{2, 2, 1}));
    auto left = index_of(kPhone);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].name, "c.jpg");
    EXPECT_EQ(left[1].name, "d.jpg");
    EXPECT_EQ(index_of("removed-phone").size(), 1u);
    EXPECT_EQ(logs.with_message("missing files forgotten, the phone sends them again").size(), 1u);
    auto done = logs.with_message("missing files done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(testing::LogCapture::field(done[0], "report"),
              "MissingReport { missing: 2, forgotten: 2, unreachable: 1 }");
}

TEST_F(Maintenance, ResortMovesEveryIndexAndKeepsEntriesAddedMeanwhile) {
    auto image = testing::make_image(dir.path(), "jpg", "photo",
                                     "'-ExifIFD:DateTimeOriginal=2024:05:03 10:00:00'");
    ASSERT_FALSE(image.empty());
    // The file starts in a month folder, while the fixture's config asks for day folders, so the
    // run has one file to move.
    fs::create_directories(target() / "Old/2024/2024-05");
    fs::copy_file(image, target() / "Old/2024/2024-05/p.jpg");
    IndexEntry old_phone{
        "p.jpg", fs::file_size(image), *hash_file(image), target() / "Old/2024/2024-05/p.jpg", {},
        {}};
    set_index("removed-phone", {old_phone});
    set_index(kPhone, {});

    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
    auto report = resort_task(*state, [&](std::uint64_t done, std::uint64_t total) {
        steps.emplace_back(done, total);
        // The second step is {1, 1}, reported when the only file has been handled. An entry added
        // to the same index now is lost if the task writes back the list it started with.
        if (steps.size() == 2) {
            // An upload lands while the run goes on.
            state->index.with([&](IndexStore& index) {
                ASSERT_TRUE(
                    add_index_entry(index, "removed-phone",
                                    IndexEntry{"new.jpg", 1, "n", target() / "new.jpg", {}, {}}));
            });
        }
    });
    EXPECT_EQ(report, (storage::ResortReport{1, 0, 0, 0, 0}));
    EXPECT_EQ(steps, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {1, 1}}));
    auto entries = index_of("removed-phone");
    ASSERT_EQ(entries.size(), 2u);
    // The capture date 2024:05:03 gives the folder 2024-05-03. The leading "Old" is kept, although
    // no device row exists for this key.
    EXPECT_EQ(entries[0].stored_path, target() / "Old/2024/2024-05-03/p.jpg");
    EXPECT_EQ(entries[1].name, "new.jpg");
    // The month folder held nothing else, so it is removed once it is empty.
    EXPECT_FALSE(fs::exists(target() / "Old/2024/2024-05"));
}

TEST_F(Maintenance, ResortOfEmptyIndexesReportsZeroOnce) {
    set_index(kPhone, {});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
    auto report =
        resort_task(*state, [&](auto done, auto total) { steps.emplace_back(done, total); });
    EXPECT_EQ(report, storage::ResortReport{});
    // A caller that shows progress gets one step even without files, and it must cope with a total
    // of 0.
    EXPECT_EQ(steps, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
}

TEST_F(Maintenance, WatchdogClearsTheErrorOnceTheFolderWorks) {
    state->status.set_listening_port(8737);
    // Nothing to clear: the folder works and no error is set, so the result is false.
    EXPECT_FALSE(writability_watchdog(*state));

    fs::remove_all(target());
    write_file(target(), "the drive is gone");
    // The error is set by hand because the watchdog is tested here for clearing one, not for
    // finding one.
    state->status.set_status_error("target folder not available: gone");
    EXPECT_FALSE(writability_watchdog(*state));
    EXPECT_TRUE(std::holds_alternative<ServerStatus::Error>(state->status.current_status().state));

    fs::remove(target());
    // With the blocking file gone the watchdog makes the folder again, along with its temporary
    // directory, and returns true for the cleared error. The port set at the start was kept all
    // the while, so the status goes back to Ready with 8737.
    EXPECT_TRUE(writability_watchdog(*state));
    EXPECT_EQ(state->status.current_status(), (ServerStatus{ServerStatus::Ready{8737}}));
    EXPECT_TRUE(fs::is_directory(target() / ".marvolin-tmp"));
}

}  // namespace
}  // namespace marvolin::service
