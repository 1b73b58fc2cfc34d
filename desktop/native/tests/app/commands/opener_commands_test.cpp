/*
 * Checks which folder the opener commands hand to the system and what they answer when it cannot
 * be opened. The fake opener records the paths in order, so one list at the end of a test shows
 * the choices of all its calls.
 */
#include "app/commands/opener_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "platform/file.hpp"

namespace marvolin::desktop {
namespace {

using namespace testing;
using marvolin::testing::read_file;
using marvolin::testing::write_file;

// Folders.

TEST_F(Commands, OpenLogFolderCreatesAndOpensTheLogsFolder) {
    EXPECT_EQ(call("open_log_folder"), "null");
    EXPECT_TRUE(fs::is_directory(dir / "data" / "logs"));
    host->fake_opener().fail_with(IoError::other("no handler for inode/directory"));
    EXPECT_EQ(call("open_log_folder"), reject("no handler for inode/directory"));
    // The fake records a path even when it then fails, so the rejected call appears as the second
    // entry.
    EXPECT_EQ(host->fake_opener().opened_paths(),
              (std::vector<fs::path>{dir / "data" / "logs", dir / "data" / "logs"}));
}

TEST_F(Commands, OpenTargetFolderChoosesTheFolder) {
    EXPECT_EQ(call("open_target_folder"), reject(kNotConfigured));
    // A settings file that cannot be parsed is answered like a missing one, and neither call
    // reaches the opener.
    write_file(config_path(dir / "data"), "[");
    EXPECT_EQ(call("open_target_folder"), reject(kNotConfigured));
    EXPECT_TRUE(host->fake_opener().opened_paths().empty());

    write_config(config());
    // No service: the target folder, created first.
    EXPECT_EQ(call("open_target_folder"), "null");
    EXPECT_TRUE(fs::is_directory(target()));

    write_devices(kOneDevice);
    start();
    // One phone whose folder is not there yet, then is.
    EXPECT_EQ(call("open_target_folder"), "null");
    fs::create_directories(target() / "Pixel 8");
    EXPECT_EQ(call("open_target_folder"), "null");
    // The target folder deleted meanwhile comes back.
    fs::remove_all(target());
    // The phone's folder went with the target, so the choice falls back to the target itself.
    EXPECT_EQ(call("open_target_folder"), "null");
    EXPECT_TRUE(fs::is_directory(target()));
    EXPECT_EQ(host->fake_opener().opened_paths(),
              (std::vector<fs::path>{target(), target(), target() / "Pixel 8", target()}));
}

TEST_F(Commands, OpenTargetFolderWithTwoPhonesOpensTheTargetAndNamesAFailure) {
    write_config(config());
    write_devices(kTwoDevices);
    start();
    // Both phone folders exist, so it is the number of phones that makes the command open the
    // target rather than one of them.
    fs::create_directories(target() / "Pixel 8");
    fs::create_directories(target() / "iPhone");
    EXPECT_EQ(call("open_target_folder"), "null");
    host->fake_opener().fail_with(IoError::other("no file manager"));
    // This command puts the path in front of the opener's error, whereas open_log_folder passes
    // the error on as it is.
    EXPECT_EQ(call("open_target_folder"),
              reject("Cannot open " + target().string() + ": no file manager"));
    EXPECT_EQ(host->fake_opener().opened_paths(), (std::vector<fs::path>{target(), target()}));
}

}  // namespace
}  // namespace marvolin::desktop
