/*
 * Runs the file helpers against real files in a temporary folder that each file system test makes
 * for itself. Results are read back through the path, and failures are compared by IoKind, so the
 * message texts stay free to change. The environment test changes a process-wide variable and
 * unsets it at its end.
 */
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_dir.hpp"

namespace marvolin::file {
namespace {

namespace fs = std::filesystem;
using marvolin::testing::read_file;
using marvolin::testing::TempDir;
using marvolin::testing::write_file;

TEST(File, KindsFollowLinksUnlessAskedNotTo) {
    TempDir dir;
    write_file(dir / "a", "12345");
    // The target comes first and the link second; the target is never created.
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(kind_of(dir / "a"), Kind::regular);
    EXPECT_EQ(kind_of(dir.path()), Kind::directory);
    // Following the link ends at nothing, so there is no kind. With Links::own the link itself is
    // examined, and it is neither file nor folder.
    EXPECT_EQ(kind_of(dir / "dangling"), std::nullopt);
    EXPECT_EQ(kind_of(dir / "dangling", Links::own), Kind::other);
    EXPECT_EQ(info(dir / "a")->size, 5u);
    EXPECT_EQ(info(dir / "missing").error().kind, IoKind::not_found);
}

TEST(File, WritesReadsAndCutsBack) {
    TempDir dir;
    auto created = File::open(dir / "f", Open::create_new, 0600);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->write_all(std::string_view("hello world")));
    // Cuts the eleven bytes written down to the first five, "hello".
    ASSERT_TRUE(created->truncate(5));
    ASSERT_TRUE(created->close());
    EXPECT_EQ(read_all(dir / "f"), "hello");
    EXPECT_EQ(info(dir / "f")->mode & 0777, 0600u);
    // create_new refuses a name that exists, and append_existing does not create one that is
    // missing.
    EXPECT_EQ(File::open(dir / "f", Open::create_new).error().kind, IoKind::already_exists);
    EXPECT_EQ(File::open(dir / "missing", Open::append_existing).error().kind, IoKind::not_found);
}

TEST(File, RenameNoReplaceLeavesBothFilesWhenTheNameIsTaken) {
    TempDir dir;
    write_file(dir / "from", "new");
    write_file(dir / "to", "old");
    // The refused rename must leave the target's text alone. The source survives too, since the
    // next rename still finds it.
    EXPECT_EQ(rename_no_replace(dir / "from", dir / "to").error().kind, IoKind::already_exists);
    EXPECT_EQ(read_file(dir / "to"), "old");
    ASSERT_TRUE(rename_no_replace(dir / "from", dir / "free"));
    EXPECT_EQ(read_file(dir / "free"), "new");
    EXPECT_FALSE(kind_of(dir / "from"));
    ASSERT_TRUE(rename_replacing(dir / "free", dir / "to"));
    EXPECT_EQ(read_file(dir / "to"), "new");
}

TEST(File, PrivateFolderIsMadeForItsOwnerAloneAndAnExistingOneKeepsItsMode) {
    TempDir dir;
    // The parent does not exist yet, so it has to be made on the way. owner_all is mode 0700.
    ASSERT_TRUE(create_private_folder(dir / "parent" / "made"));
    EXPECT_EQ(fs::status(dir / "parent" / "made").permissions() & fs::perms::mask,
              fs::perms::owner_all);
    fs::create_directory(dir / "kept");
    // Set explicitly to 0755, because the mode create_directory gives depends on the umask.
    fs::permissions(dir / "kept", fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    ASSERT_TRUE(create_private_folder(dir / "kept"));
    EXPECT_EQ(fs::status(dir / "kept").permissions() & fs::perms::mask, fs::perms(0755));
    write_file(dir / "file", "x");
    // Only an existing folder counts as success; a file under that name is an error.
    EXPECT_EQ(create_private_folder(dir / "file").error().kind, IoKind::already_exists);
}

TEST(File, EnvironmentTreatsEmptyAsUnset) {
    ::setenv("MARVOLIN_FILE_TEST", "", 1);
    EXPECT_EQ(environment("MARVOLIN_FILE_TEST"), std::nullopt);
    ::setenv("MARVOLIN_FILE_TEST", "x", 1);
    EXPECT_EQ(environment("MARVOLIN_FILE_TEST"), "x");
    ::unsetenv("MARVOLIN_FILE_TEST");
}

}  // namespace
}  // namespace marvolin::file
