/*
 * Checks that replacing a file by way of a temporary neighbour and a rename leaves whole content
 * behind, also when the rename fails or two threads share a target. It also pins how the temporary
 * name is formed, and how reading JSON tells an absent file from an unreadable one.
 */
#include "support/atomic_file.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/temp_dir.hpp"

namespace marvolin {
namespace {

TEST(AtomicFile, TempPathAppendsTmpOrADotMore) {
    // A name with an extension gets ".tmp" and one without gets "..tmp". A leading dot starts no
    // extension, so ".hidden" is treated like "index".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/d/config.json", "/d/config.json.tmp"},
        {"/d/abc.json.3", "/d/abc.json.3.tmp"},
        {"/d/index", "/d/index..tmp"},
        {"/d/.hidden", "/d/.hidden..tmp"},
    };
    for (auto [target, temp] : cases) {
        EXPECT_EQ(atomic_temp_path(target), std::filesystem::path(temp));
    }
}

TEST(AtomicFile, ReplacesTargetAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    auto target = dir / "config.json";
    testing::write_file(target, "old");
    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_EQ(testing::read_file(target), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));
}

TEST(AtomicFile, FailedSecondRenameKeepsNewContentInTemporaryFile) {
    testing::TempDir dir;
    auto target = dir / "sessions.json";
    testing::write_file(target / "blocker", "");  // a non-empty folder cannot be replaced
    // The temporary file lies beside the folder, so writing it succeeds and only the rename onto
    // the folder fails.
    auto r = write_file_atomic(target, "content");
    ASSERT_FALSE(r);
    EXPECT_EQ(testing::read_file(dir / "sessions.json.tmp"), "content");
}

TEST(AtomicFile, WritersOfTheSameTargetTakeTurns) {
    testing::TempDir dir;
    auto target = dir / "paired_devices.json";
    const std::string a(100000, 'a');
    const std::string b(100000, 'b');
    // Both threads use the same temporary path. Without turns, one could rename the file away
    // while the other is still writing it, and some of the 400 calls would fail.
    auto writer = [&](const std::string& content, int& failures) {
        for (int i = 0; i < 200; ++i) {
            if (!write_file_atomic(target, content)) {
                ++failures;
            }
        }
    };
    int failures_a = 0;
    int failures_b = 0;
    std::thread ta(writer, std::cref(a), std::ref(failures_a));
    std::thread tb(writer, std::cref(b), std::ref(failures_b));
    ta.join();
    tb.join();
    EXPECT_EQ(failures_a + failures_b, 0);
    auto content = testing::read_file(target);
    EXPECT_TRUE(content == a || content == b);
}

TEST(AtomicFile, ReadJsonFileTellsMissingFromUnreadable) {
    testing::TempDir dir;
    // An absent file counts as success with no value inside; an empty file is an error.
    auto missing = read_json_file<std::string>(dir / "none.json");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    testing::write_file(dir / "bad.json", "");
    auto empty = read_json_file<std::string>(dir / "bad.json");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, IoKind::invalid_data);

    auto folder = read_json_file<std::string>(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().kind, IoKind::not_found);
}

}  // namespace
}  // namespace marvolin
