/*
 * Checks three parts of a Linux install: choosing the data folder from the environment, moving the
 * "current" link to a new version, and handing the process over to another program. The first two
 * run in-process on fakes and a temporary folder. The last forks, because a successful exec
 * replaces its caller, and the child can then report only through files and its exit status.
 */
#include "platform/linux/versioned_install.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_update.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::platform::linux_os {
namespace {

namespace fs = std::filesystem;
using marvolin::testing::read_file;
using marvolin::testing::write_file;

TEST(ProgramDataHomeTest, XdgDataHomeWhenAbsoluteElseUnderHome) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<fs::path> expected;
    };
    // A relative or empty XDG_DATA_HOME counts as unset: "relative/data" with HOME=/home/ann gives
    // /home/ann/.local/share/marvolin. With neither variable there is no folder.
    const Case cases[] = {
        {"/x/data", "/home/ann", fs::path("/x/data/marvolin")},
        {"relative/data", "/home/ann", fs::path("/home/ann/.local/share/marvolin")},
        {"", "/home/ann", fs::path("/home/ann/.local/share/marvolin")},
        {std::nullopt, "/home/ann", fs::path("/home/ann/.local/share/marvolin")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        fake::FakeEnvironment env;
        if (c.xdg) {
            env.set("XDG_DATA_HOME", *c.xdg);
        }
        if (c.home) {
            env.set("HOME", *c.home);
        }
        auto home = program_data_home(env);
        EXPECT_EQ(home ? std::optional<fs::path>(*home) : std::nullopt, c.expected)
            << c.xdg.value_or("(unset)");
    }
}

TEST(VersionedInstallTest, LeftoverLinkFromAnInterruptedSwapIsReplaced) {
    marvolin::testing::TempDir dir;
    const fs::path home = dir / "marvolin";
    fs::create_directories(home);
    // The target does not exist, so this link dangles. It still occupies the name, and creating a
    // link over it would fail with "file exists".
    fs::create_directory_symlink("versions/0.9.0", home / "current.new");
    auto replacer = std::make_shared<fake::FakeProcessReplacer>();
    VersionedInstall install(home, replacer);
    auto done = install.install("1.0.13", "program");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(fs::read_symlink(home / "current"), fs::path("versions/1.0.13"));
    // is_symlink looks at the link itself; exists would follow a dangling link and miss it.
    EXPECT_FALSE(fs::is_symlink(home / "current.new"));
    EXPECT_EQ(read_file(home / "current" / "marvolin-desktop"), "program");
}

// The real hand-over in a child process: descriptors above standard error do not reach the
// new program, which starts without arguments.
TEST(ExecvReplacerTest, NewProgramStartsWithoutArgumentsOrInheritedDescriptors) {
    marvolin::testing::TempDir dir;
    const fs::path program = dir / "program";
    const fs::path report = dir / "report";
    write_file(program,
               "#!/bin/sh\n"
               "{ echo \"args=$#\"; [ -e /proc/$$/fd/7 ] && echo fd7=open || echo fd7=closed; } > "
               "\"$REPORT\"\n");
    // Without the execute bit the exec would be refused.
    fs::permissions(program, fs::perms::owner_all);
    ::setenv("REPORT", report.c_str(), 1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(1, 7);  // an inherited descriptor, not close-on-exec
        // Nothing of this code runs after a successful exec, so the "flushed" file can exist only
        // if the callback ran before it. Status 99 means that the hand-over returned.
        ExecvReplacer replacer([&] { write_file(dir / "flushed", "yes"); });
        (void)replacer.replace_process(program);
        ::_exit(99);
    }
    int status = 0;
    // Waiting for the child guarantees that both files are complete before they are read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(report), "args=0\nfd7=closed\n");
    EXPECT_EQ(read_file(dir / "flushed"), "yes");
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
