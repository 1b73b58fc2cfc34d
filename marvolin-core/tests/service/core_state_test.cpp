/*
 * Opens a core state on a temporary directory and checks what the open creates, what makes it fail
 * and what it merely records. A table file that can't be parsed ends the open with an error naming
 * that file. A target folder that can't be used does not: the state is returned all the same and
 * its status carries the error.
 */
#include "service/core_state.hpp"

#include <gtest/gtest.h>

#include "testing/core_state_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::service {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr std::uint64_t kNow = 1'700'000'000;

using CoreStateTest = testing::CoreStateFixture;

TEST_F(CoreStateTest, EmptyDataDirectoryOpens) {
    auto state = open(clock_at(kNow));
    ASSERT_TRUE(state);
    EXPECT_TRUE(fs::exists(dir / "data" / "identity" / "cert.pem"));
    EXPECT_EQ(state->identity.fingerprint.size(), 43u);
    EXPECT_TRUE(state->devices.with([](DeviceStore& s) { return s.devices.empty(); }));
    EXPECT_TRUE(state->sessions.with([](SessionStore& s) { return s.sessions.empty(); }));
    EXPECT_TRUE(fs::is_directory(dir / "target" / ".marvolin-tmp"));
    EXPECT_EQ(state->status.current_status(), ServerStatus{ServerStatus::Starting{}});
    EXPECT_EQ(state->storage.target_dir, dir / "target");
}

TEST_F(CoreStateTest, UnreadableSessionTableStopsTheOpen) {
    // The device table is valid here, so the error can only come from the session table.
    write_file(dir / "data" / "paired_devices.json", "[]");
    write_file(dir / "data" / "sessions.json", "{not json");
    auto state = open_core_state(dir / "data", config(), clock_at(kNow));
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().text.starts_with("could not read sessions.json: "))
        << state.error().text;

    // The number 7 is valid JSON but no list, and that fails too. sessions.json is still broken at
    // this point, so with both tables bad the device table is the one reported.
    write_file(dir / "data" / "paired_devices.json", "7");
    state = open_core_state(dir / "data", config(), clock_at(kNow));
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().text.starts_with("could not read paired_devices.json: "));
}

TEST_F(CoreStateTest, UnusableTargetFolderStillOpensWithAnErrorStatus) {
    // A plain file at this path keeps a directory of the same name from being made, without any
    // change of permissions.
    write_file(dir / "target", "a file where the target folder must be");
    auto state = open(clock_at(kNow));
    ASSERT_TRUE(state);
    auto status = state->status.current_status();
    auto* error = std::get_if<ServerStatus::Error>(&status.state);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.starts_with("target folder not available: "));
}

}  // namespace
}  // namespace marvolin::service
