// The GIO opener against a desktop of its own: XDG folders in a temporary folder whose only
// handler for folders is a script that records the address it was given.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/window_host_factory.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using marvolin::testing::read_file;
using marvolin::testing::write_file;

class GioOpener : public ::testing::Test {
protected:
    // Every XDG folder points into the temporary folder, so no handler of the machine is
    // found; WITH_HANDLER installs the recording one as the default for folders.
    void isolate(bool with_handler) {
        const fs::path root = dir.path();
        fs::create_directories(root / "none");
        fs::create_directories(root / "data" / "applications");
        fs::create_directories(root / "config");
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
        setenv("GIO_USE_VFS", "local", 1);
        if (!with_handler) {
            return;
        }
        const fs::path script = root / "record.sh";
        write_file(script, "#!/bin/sh\nprintf %s \"$1\" > \"" + (root / "opened.tmp").string() +
                               "\"\nmv \"" + (root / "opened.tmp").string() + "\" \"" +
                               (root / "opened").string() + "\"\n");
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        write_file(root / "data" / "applications" / "record.desktop",
                   "[Desktop Entry]\nType=Application\nName=Record\nExec=" + script.string() +
                       " %u\nMimeType=inode/directory;\n");
        write_file(root / "config" / "mimeapps.list",
                   "[Default Applications]\ninode/directory=record.desktop\n");
    }

    marvolin::testing::TempDir dir;
};

TEST_F(GioOpener, OpenPathHandsTheFolderToTheDefaultHandler) {
    isolate(true);
    const fs::path folder = dir.path() / "Fotos 2026";
    fs::create_directories(folder);
    auto opener = make_gio_opener();
    ASSERT_TRUE(opener->open_path(folder));
    const fs::path opened = dir.path() / "opened";
    for (int i = 0; i < 2000 && !fs::exists(opened); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    // GIO hands a local file address to a handler as its path.
    EXPECT_EQ(read_file(opened), folder.string());
}

TEST_F(GioOpener, OpenPathWithoutAHandlerFailsWithTheSystemsMessage) {
    isolate(false);
    const fs::path folder = dir.path() / "folder";
    fs::create_directories(folder);
    auto opened = make_gio_opener()->open_path(folder);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), "No application is registered as handling this file");
}

}  // namespace
}  // namespace marvolin::desktop::host
