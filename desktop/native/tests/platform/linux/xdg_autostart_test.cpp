/*
 * Checks how the autostart entry is quoted, located, written and read back. The tests drive one
 * object through a shared fake environment and a temporary config folder, then compare the file on
 * disk with what the object reports. Enabling and being switched off are separate states: enabling
 * rewrites the entry but carries over a switch-off found in its own group.
 */
#include "platform/linux/xdg_autostart.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::platform::linux_os {
namespace {

using marvolin::testing::read_file;
using marvolin::testing::write_file;

// Quotes, backticks and dollars get one backslash, and a percent sign is doubled because a single
// one starts a field code. A backslash becomes four: the string value is unescaped first, leaving
// two, and the quoting rule then turns those into one.
TEST(DesktopExecArgument, QuotesAndEscapesForTheExecKeyAndTheStringValue) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"/opt/marvolin/marvolin-desktop", R"("/opt/marvolin/marvolin-desktop")"},
        {"/home/jo/my apps/m", R"("/home/jo/my apps/m")"},
        {R"(/x/a"b`c$d)", R"("/x/a\"b\`c\$d")"},
        {R"(/x/back\slash)", R"("/x/back\\\\slash")"},
        {"/x/100%", R"("/x/100%%")"},
    };
    for (const auto& [arg, quoted] : rows) {
        EXPECT_EQ(desktop_exec_argument(arg), quoted) << arg;
    }
}

class XdgAutostartTest : public ::testing::Test {
protected:
    // This body runs after the members are built, so the object under test sees these values only
    // because it reads the environment when called.
    XdgAutostartTest() {
        env->set("HOME", (dir / "home").string());
        env->set("XDG_CONFIG_HOME", (dir / "config").string());
    }
    std::filesystem::path entry() const {
        return dir / "config" / "autostart" / "app.marvolin.desktop";
    }

    marvolin::testing::TempDir dir;
    std::shared_ptr<fake::FakeEnvironment> env = std::make_shared<fake::FakeEnvironment>();
    // The space in the path makes the entry depend on correct quoting.
    std::shared_ptr<fake::FakeExecutablePath> exe =
        std::make_shared<fake::FakeExecutablePath>("/opt/Marvolin App/marvolin-desktop");
    // Members are built in declaration order, so env and exe must stay above this line. The
    // pointers are shared, which lets a test change the environment after construction.
    XdgAutostart autostart{env, exe};
};

TEST_F(XdgAutostartTest, EnableWritesTheEntryThatStartsTheProgramWithAutostart) {
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(read_file(entry()),
              "[Desktop Entry]\nType=Application\nName=Marvolin\n"
              "Exec=\"/opt/Marvolin App/marvolin-desktop\" --autostart\nTerminal=false\n");
    EXPECT_FALSE(autostart.switched_off());
}

TEST_F(XdgAutostartTest, TheConfigFolderFallsBackToHomeWhenXdgConfigHomeIsUnsetOrRelative) {
    // A relative value is ignored just like a missing one.
    env->set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(autostart.entry_path(),
              dir / "home" / ".config" / "autostart" / "app.marvolin.desktop");
    env->unset("XDG_CONFIG_HOME");
    EXPECT_EQ(autostart.entry_path(),
              dir / "home" / ".config" / "autostart" / "app.marvolin.desktop");
    // With neither variable there is no path, and enabling reports failure.
    env->unset("HOME");
    EXPECT_EQ(autostart.entry_path(), std::nullopt);
    EXPECT_FALSE(autostart.enable());
}

// A user who switched the start off in the session settings keeps it off; the entry is still
// renewed, so it points at the program as it is now.
TEST_F(XdgAutostartTest, EnablingKeepsTheUsersSwitchOff) {
    // The second spelling has blanks around the equals sign, which the reader must accept. The
    // later Hidden=false sits in another group and must not cancel the switch-off.
    for (const std::string_view off : {"Hidden=true", "X-GNOME-Autostart-enabled = false"}) {
        write_file(entry(), "[Desktop Entry]\nExec=/old/path --autostart\n" + std::string(off) +
                                "\n[Other Group]\nHidden=false\n");
        EXPECT_TRUE(autostart.switched_off()) << off;
        ASSERT_TRUE(autostart.enable());
        const std::string text = read_file(entry());
        EXPECT_NE(text.find("Exec=\"/opt/Marvolin App/marvolin-desktop\" --autostart"),
                  std::string::npos);
        EXPECT_TRUE(autostart.switched_off()) << text;
    }
    // Switch-off lines of another group do not count.
    write_file(entry(), "[Other Group]\nHidden=true\n");
    EXPECT_FALSE(autostart.switched_off());
    ASSERT_TRUE(autostart.enable());
    // The foreign group's line is not carried into the new entry either.
    EXPECT_EQ(read_file(entry()).find("Hidden"), std::string::npos);
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
