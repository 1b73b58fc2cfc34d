/*
 * Checks that the XDG autostart entry can be read in the form of the Windows StartupApproved
 * registry value. One XdgAutostart is shared by the test, which enables it, and by the reader, so
 * each read shows the entry file as it is at that moment.
 */
#include "platform/linux/health_sources.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::platform::linux_os {
namespace {

TEST(XdgStartupApproved, TheAutostartEntryAsTheStartupApprovedValue) {
    testing::TempDir config;
    auto env = std::make_shared<fake::FakeEnvironment>();
    env->set("XDG_CONFIG_HOME", config.path().string());
    auto autostart =
        std::make_shared<XdgAutostart>(env, std::make_shared<fake::FakeExecutablePath>());
    XdgStartupApproved reader(autostart);

    EXPECT_FALSE(reader.current_user_value(kStartupApprovedKey, kStartupApprovedName));
    ASSERT_TRUE(autostart->enable());
    auto on = reader.current_user_value(kStartupApprovedKey, kStartupApprovedName);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->type, kRegBinary);
    // The length is given because the eleven zero bytes would otherwise end the string after its
    // first byte.
    EXPECT_EQ(on->data, std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12));

    const auto path = *autostart->entry_path();
    // The entry stays in place but is hidden, so the value still exists and only its first byte
    // goes from 2 to 3.
    testing::write_file(path, testing::read_file(path) + "Hidden=true\n");
    auto off = reader.current_user_value(kStartupApprovedKey, kStartupApprovedName);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->data[0], '\x03');
    EXPECT_FALSE(reader.current_user_value(kStartupApprovedKey, "Other"));
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
