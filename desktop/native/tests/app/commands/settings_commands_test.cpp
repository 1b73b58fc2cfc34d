/*
 * Covers the commands that read and change the stored settings, start the service from the wizard
 * and re-sort files into another folder layout. Each test prepares the files under dir, makes its
 * calls and then looks at the stored config, the log and core->opens(), which tells how often a
 * service was opened. A corrupt devices file serves to make a start or restart fail on purpose.
 * The last test leaves the commands aside and drives LayoutChangeGate directly with two
 * coroutines.
 */
#include "app/commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace marvolin::desktop {
namespace {

using namespace testing;
using marvolin::testing::read_file;
using marvolin::testing::write_file;

TEST_F(Commands, GetConfigAndWizardDefaults) {
    EXPECT_EQ(call("get_config"), "null");
    const std::string defaults = call("wizard_defaults");
    // Just the end is compared, since the suggested folder and name are not fixed by the test.
    EXPECT_TRUE(defaults.ends_with(R"(","configured":false})")) << defaults;
    EXPECT_EQ(logged("wizard_defaults invoked"), 1u);

    write_file(config_path(dir / "data"), "{not json");
    EXPECT_EQ(call("get_config"), "null");
    // An unreadable config counts as not set up, so the same suggestions come back as with no
    // file.
    EXPECT_EQ(call("wizard_defaults"), defaults);

    // The quote and the umlaut check the escaping of the reply. The port 9000 appears in neither
    // answer, and the layout is given as a boolean: day is true, month below is false.
    write_config(Config{"/srv/ph\"otos", "PC \u00e4", 9000, FolderLayout::day});
    EXPECT_EQ(call("get_config"),
              "{\"target_dir\":\"/srv/ph\\\"otos\",\"server_name\":\"PC \u00e4\","
              "\"day_folders\":true}");
    EXPECT_EQ(call("wizard_defaults"),
              "{\"target_dir\":\"/srv/ph\\\"otos\",\"server_name\":\"PC \u00e4\","
              "\"configured\":true}");
    write_config(Config{"/srv/p", "PC", 9000, FolderLayout::month});
    EXPECT_EQ(call("get_config"),
              R"({"target_dir":"/srv/p","server_name":"PC","day_folders":false})");
}

TEST_F(Commands, TargetInOneDriveTrimsFirst) {
    // The variable belongs to the whole process, so it is removed at the end to keep it from later
    // tests.
    ASSERT_EQ(setenv("OneDrive", "/home/u/OneDrive", 1), 0);
    // The ideographic space in front and the tab behind are both trimmed, which leaves
    // /home/u/OneDrive/Bilder, a path inside the folder set above.
    EXPECT_EQ(call("target_in_onedrive", {{"path", " \u3000/home/u/OneDrive/Bilder\t"}}), "true");
    EXPECT_EQ(call("target_in_onedrive", {{"path", "/home/u/Pictures"}}), "false");
    EXPECT_EQ(call("target_in_onedrive", {{"path", ""}}), "false");
    unsetenv("OneDrive");
}

// The wizard.

TEST_F(Commands, WizardSaveChecksAndStores) {
    struct Case {
        std::string target;
        std::string name;
        std::string expected;
    };
    // The target is checked before the name, so the first case, with both empty, is rejected for
    // the target. Text made up of white space counts as empty.
    const std::vector<Case> cases = {
        {"", "", reject(kTargetDir)},
        {" \t", "PC", reject(kTargetDir)},
        {(dir / "w").string(), "  ", reject(kServerName)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("wizard_save",
                       {{"targetDir", c.target}, {"serverName", c.name}, {"dayFolders", false}}),
                  c.expected);
    }
    EXPECT_FALSE(stored());
    EXPECT_FALSE(fs::exists(dir / "w"));
    // The raw arguments are logged first, also for calls that are then rejected.
    const auto lines = logs.with_message("wizard_save invoked");
    // One line for each of the three cases. The second still holds the untrimmed " \t", so logging
    // comes before trimming and checking.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(marvolin::testing::LogCapture::field(lines[1], "target_dir"), " \t");
    EXPECT_EQ(marvolin::testing::LogCapture::field(lines[1], "day_folders"), "false");

    // Over a corrupt file the port is the default; over a stored one it stays.
    write_file(config_path(dir / "data"), "{");
    // Both texts are stored trimmed, and the no-break space before "My PC" counts as white space.
    // A config that cannot be read does not stop the wizard; it is overwritten.
    EXPECT_EQ(call("wizard_save", {{"targetDir", "  " + (dir / "w").string() + " "},
                                   {"serverName", "\u00a0My PC "},
                                   {"dayFolders", true}}),
              "null");
    EXPECT_EQ(stored(), (Config{dir / "w", "My PC", 8737, FolderLayout::day}));
    EXPECT_TRUE(fs::is_directory(dir / "w"));
    // The file written to test the folder must not be left in the user's target.
    EXPECT_FALSE(fs::exists(dir / "w" / ".marvolin-write-probe"));

    write_config(Config{"/old", "Old", 9123, FolderLayout::day});
    EXPECT_EQ(
        call("wizard_save",
             {{"targetDir", (dir / "w").string()}, {"serverName", "New"}, {"dayFolders", false}}),
        "null");
    // Of the old settings just the port 9123 survives; folder, name and layout come from the call.
    EXPECT_EQ(stored(), (Config{dir / "w", "New", 9123, FolderLayout::month}));
    // Only stored: no service was started.
    EXPECT_EQ(core->opens(), 0);
}

TEST_F(Commands, WizardSaveFailures) {
    // A plain file stands where the parent folder should be, so "sub" cannot be created beneath
    // it.
    write_file(dir / "file", "x");
    EXPECT_TRUE(call("wizard_save", {{"targetDir", (dir / "file" / "sub").string()},
                                     {"serverName", "PC"},
                                     {"dayFolders", false}})
                    .starts_with("reject Cannot create the target folder: "));
    // A directory with the name of the probe file makes the write test fail although the target
    // exists. Unlike removed permissions, this also works for a user who may write everywhere.
    fs::create_directories(dir / "w" / ".marvolin-write-probe");
    EXPECT_TRUE(
        call("wizard_save",
             {{"targetDir", (dir / "w").string()}, {"serverName", "PC"}, {"dayFolders", false}})
            .starts_with("reject Cannot write to the target folder: "));
    EXPECT_FALSE(stored());

    // The data folder is a file: the settings cannot be saved.
    write_file(dir / "data", "x");
    EXPECT_TRUE(
        call("wizard_save",
             {{"targetDir", (dir / "w2").string()}, {"serverName", "PC"}, {"dayFolders", false}})
            .starts_with("reject Cannot save the settings: "));
}

TEST_F(Commands, WizardStart) {
    EXPECT_EQ(call("wizard_start"), reject(kNotRunning));
    EXPECT_EQ(logged("wizard_start invoked"), 1u);
    write_config(config());
    EXPECT_EQ(call("wizard_start"), "null");
    EXPECT_NE(running_port(), 0);
    EXPECT_EQ(call("wizard_start"), "null");
    // The second wizard_start found the service running and answered null without opening another.
    EXPECT_EQ(core->opens(), 1);
}

TEST_F(Commands, WizardStartRejectsWithTheStartFailure) {
    write_config(config());
    // The settings are valid, so the start gets as far as reading the devices and fails there. The
    // reason is passed on without the "Server could not start: " that a failed restart puts in
    // front.
    write_devices("[");
    const std::string got = call("wizard_start");
    EXPECT_TRUE(got.starts_with("reject could not read paired_devices.json")) << got;
}

// The settings change.

TEST_F(Commands, SaveSettingsChecksInOrder) {
    struct Case {
        std::string target;
        std::string name;
        std::string expected;
    };
    // The cases run through the checks in their order: target, name (an em space counts as empty),
    // then stored settings. "/x" is not touched, as the last case stops before any folder is
    // created.
    const std::vector<Case> cases = {
        {"   ", "", reject(kTargetDir)},
        {"/x", "\u2003", reject(kServerName)},
        {"/x", "PC", reject(kNotConfigured)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("save_settings", {{"targetDir", c.target}, {"serverName", c.name}}),
                  c.expected);
    }
    write_file(config_path(dir / "data"), "{");
    const std::string got = call("save_settings", {{"targetDir", "/x"}, {"serverName", "PC"}});
    EXPECT_TRUE(got.starts_with("reject ")) << got;
    // Unlike the wizard, this command does not write over a config it cannot read, and its answer
    // differs from that for a missing one.
    EXPECT_NE(got, reject(kNotConfigured));
    EXPECT_EQ(logged("save_settings invoked"), 0u);
}

TEST_F(Commands, SaveSettingsWithTheStoredValuesDoesNothing) {
    write_config(config());
    // Three spellings of the stored folder. Outer spaces and trailing slashes are dropped before
    // comparing, so "  <target>/ " is the stored target and no change.
    for (const std::string& t :
         {target().string(), "  " + target().string() + "/ ", target().string() + "//"}) {
        EXPECT_EQ(call("save_settings", {{"targetDir", t}, {"serverName", " Test PC\t"}}), "null");
    }
    // The command returns before it prepares the folder, so the target is not even created.
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_EQ(core->opens(), 0);
    EXPECT_EQ(logged("save_settings invoked"), 0u);
}

TEST_F(Commands, SaveSettingsOnAnUnwritableTargetKeepsTheSettings) {
    write_config(config());
    const auto before = read_file(config_path(dir / "data"));
    // A directory in place of the probe file makes the write test fail. The name differs from the
    // wizard's .marvolin-write-probe, so each command needs its own blocker.
    fs::create_directories(dir / "new" / ".write-probe");
    const std::string got =
        call("save_settings", {{"targetDir", (dir / "new").string()}, {"serverName", "PC"}});
    EXPECT_TRUE(got.starts_with("reject Cannot write to the target folder: Is a directory")) << got;
    write_file(dir / "file", "x");
    EXPECT_TRUE(
        call("save_settings", {{"targetDir", (dir / "file").string()}, {"serverName", "PC"}})
            .starts_with("reject Cannot create the target folder: "));
    // The target is tested before the settings are written, so both rejections leave the file
    // unchanged to the byte.
    EXPECT_EQ(read_file(config_path(dir / "data")), before);
    EXPECT_EQ(core->opens(), 0);
}

TEST_F(Commands, SaveSettingsStoresLogsAndRestarts) {
    write_config(Config{target(), "Test PC", 0, FolderLayout::day});
    start();
    EXPECT_EQ(call("save_settings",
                   {{"targetDir", " " + (dir / "new").string()}, {"serverName", "New PC "}}),
              "null");
    // The port and the layout are not arguments of save_settings, so 0 and day must be carried
    // over from the stored settings.
    EXPECT_EQ(stored(), (Config{dir / "new", "New PC", 0, FolderLayout::day}));
    EXPECT_FALSE(fs::exists(dir / "new" / ".write-probe"));
    // One opening by start() and one by the restart that applies the new settings.
    EXPECT_EQ(core->opens(), 2);
    EXPECT_EQ(running_core()->config.server_name, "New PC");
    const auto lines = logs.with_message("save_settings invoked");
    ASSERT_EQ(lines.size(), 1u);
    // The trimmed values are logged here, whereas wizard_save logs its arguments as they came.
    EXPECT_EQ(marvolin::testing::LogCapture::field(lines[0], "target"), (dir / "new").string());
    EXPECT_EQ(marvolin::testing::LogCapture::field(lines[0], "server_name"), "New PC");
}

TEST_F(Commands, SaveSettingsRepliesARestartFailureAndKeepsTheNewSettings) {
    write_config(config());
    start();
    // The service is already running, so the broken file first matters when the restart reads the
    // devices again.
    write_devices("[");
    const std::string got =
        call("save_settings", {{"targetDir", (dir / "new").string()}, {"serverName", "PC"}});
    EXPECT_TRUE(got.starts_with("reject Server could not start: ")) << got;
    // The settings are saved before the restart and are not rolled back when it fails.
    EXPECT_EQ(stored()->server_name, "PC");
}

// Folder layout and missing files.

TEST_F(Commands, SetFolderLayoutWithoutSettingsOrService) {
    // Three different rejections: no settings, settings that cannot be read, and valid settings
    // without a service.
    EXPECT_EQ(call("set_folder_layout", {{"dayFolders", true}}), reject(kNotConfigured));
    write_file(config_path(dir / "data"), "{");
    const std::string got = call("set_folder_layout", {{"dayFolders", true}});
    EXPECT_TRUE(got.starts_with("reject ") && got != reject(kNotConfigured)) << got;
    // Layout unchanged and no service: nothing to re-sort on.
    write_config(config());
    EXPECT_EQ(call("set_folder_layout", {{"dayFolders", false}}), reject(kNotRunning));
    EXPECT_EQ(core->opens(), 0);
}

TEST_F(Commands, SetFolderLayoutUnchangedResortsWithoutARestart) {
    write_config(config());
    start();
    events->clear();
    EXPECT_EQ(call("set_folder_layout", {{"dayFolders", false}}),
              R"({"moved":0,"unchanged":0,"missing":0,"elsewhere":0,"errors":0})");
    // The one opening is that of start(): an unchanged layout goes straight to the re-sort, which
    // finds no files to count.
    EXPECT_EQ(core->opens(), 1);
}

TEST_F(Commands, SetFolderLayoutChangedSavesRestartsAndResorts) {
    write_config(config());
    start();
    EXPECT_EQ(call("set_folder_layout", {{"dayFolders", true}}),
              R"({"moved":0,"unchanged":0,"missing":0,"elsewhere":0,"errors":0})");
    EXPECT_EQ(stored()->folder_layout, FolderLayout::day);
    // The second opening is the restart. The running core must have the new layout, since the
    // re-sort follows on that service.
    EXPECT_EQ(core->opens(), 2);
    EXPECT_EQ(running_core()->config.folder_layout, FolderLayout::day);
}

TEST_F(Commands, SetFolderLayoutWithAFailingRestartSendsNoProgress) {
    write_config(config());
    start();
    write_devices("[");
    // Events from the start are dropped, so the check at the end sees just those of this command.
    events->clear();
    const std::string got = call("set_folder_layout", {{"dayFolders", true}});
    EXPECT_TRUE(got.starts_with("reject Server could not start: ")) << got;
    EXPECT_EQ(stored()->folder_layout, FolderLayout::day);
    // The restart comes before the re-sort, so when it fails no progress may be sent, even though
    // the new layout is already stored.
    EXPECT_TRUE(events->named("resort-progress").empty());
}

// What the two calls of the turn test share; coroutines get it as a parameter. Each call
// says it is done only once its turn has ended, since ending a turn uses the gate.
struct Turns {
    // Guards order, which the coroutines write and the test reads from its own thread.
    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> first_in;
    std::promise<void> release_first;
    std::promise<void> first_done;
    std::promise<void> second_done;

    void note(std::string s) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(s));
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return order;
    }
};

boost::asio::awaitable<void> first_turn(LayoutChangeGate* gate, Turns* turns) {
    {
        // The turn is held by this object and ends at the closing brace of the inner block.
        auto turn = co_await gate->enter();
        turns->note("first in");
        turns->first_in.set_value();
        turns->release_first.get_future().wait();
        // Noted while the turn is still held, so a second call that waits properly can write its
        // entry just after this one.
        turns->note("first out");
    }
    turns->first_done.set_value();
}

boost::asio::awaitable<void> second_turn(LayoutChangeGate* gate, Turns* turns) {
    {
        auto turn = co_await gate->enter();
        turns->note("second in");
    }
    turns->second_done.set_value();
}

TEST_F(Commands, LayoutChangesTakeTurns) {
    LayoutChangeGate gate(runtime.executor());
    Turns turns;
    runtime.spawn(first_turn(&gate, &turns));
    // The second call is spawned once the first holds the turn; otherwise it could get in first
    // and the expected order would be wrong.
    turns.first_in.get_future().wait();
    runtime.spawn(second_turn(&gate, &turns));
    EXPECT_EQ(turns.seen(), (std::vector<std::string>{"first in"}));
    turns.release_first.set_value();
    turns.first_done.get_future().wait();
    // The gate and turns live on this test's stack and the coroutines hold pointers to them, so
    // both must be done before the test returns.
    turns.second_done.get_future().wait();
    EXPECT_EQ(turns.seen(), (std::vector<std::string>{"first in", "first out", "second in"}));
}

}  // namespace
}  // namespace marvolin::desktop
