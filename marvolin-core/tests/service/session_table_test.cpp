/*
 * Opens and drops upload sessions and compares the table in memory with the one on disk. Normally
 * both hold the change when the call returns. If the file can't be written, the change stays in
 * memory and the failure is reported.
 */
#include "service/session_table.hpp"

#include <gtest/gtest.h>

#include "service/core_state.hpp"
#include "testing/core_state_fixture.hpp"
#include "testing/log_capture.hpp"

namespace marvolin::service {
namespace {

using SessionTable = testing::CoreStateFixture;

TEST_F(SessionTable, ChangesAreOnDiskWhenTheCallReturns) {
    auto state = open(clock_at(1'700'000'000));
    ASSERT_TRUE(state);
    auto opened = open_upload_session(*state, "fp", UploadRequest{.name = "a.jpg", .size = 1});
    ASSERT_TRUE(opened) << opened.error().text();
    // The file is read again on its own, without going through the state, so a session held only
    // in memory would not be found.
    auto on_disk = load_sessions(dir / "data" / "sessions.json");
    ASSERT_TRUE(on_disk);
    ASSERT_EQ(on_disk->sessions.size(), 1u);
    EXPECT_EQ(on_disk->sessions[0].id, opened->id);

    drop_session(*state, opened->id);
    on_disk = load_sessions(dir / "data" / "sessions.json");
    ASSERT_TRUE(on_disk);
    EXPECT_TRUE(on_disk->sessions.empty());
}

TEST_F(SessionTable, AChangeThatCannotBeWrittenStaysInMemory) {
    auto state = open(clock_at(1'700'000'000));
    ASSERT_TRUE(state);
    auto kept = open_upload_session(*state, "fp", UploadRequest{.name = "a.jpg", .size = 1});
    ASSERT_TRUE(kept);
    // Blocked after the first session, so that one was still written properly and the failures
    // below come from the later changes.
    block_sessions_file();

    // The phone hears of the failure; the session is there for its retry all the same.
    EXPECT_FALSE(open_upload_session(*state, "fp", UploadRequest{.name = "b.jpg", .size = 1}));
    EXPECT_EQ(sessions_in_memory(*state), 2u);

    testing::LogCapture logs;
    // Opening a session returns its error to the caller, but here the log is where the failed
    // write shows. The session is gone from memory all the same: 2 becomes 1.
    drop_session(*state, kept->id);
    EXPECT_EQ(sessions_in_memory(*state), 1u);
    EXPECT_EQ(logs.with_message("could not write the session table").size(), 1u);
}

}  // namespace
}  // namespace marvolin::service
