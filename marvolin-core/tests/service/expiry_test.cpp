/*
 * Runs the expiry of upload sessions against a real table file and target folder. Each test saves
 * a session table first and then opens the state, which loads that table. The expiry pass then
 * works on the sessions in memory, their temporary files and the table on disk, and the tests
 * check all three along with the log.
 */
#include "service/expiry.hpp"

#include <gtest/gtest.h>

#include "service/core_state.hpp"
#include "testing/core_state_fixture.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::service {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr std::uint64_t kNow = 1'700'000'000;

class SessionExpiry : public testing::CoreStateFixture {
protected:
    UploadSession session(std::string id, std::uint64_t last_progress) {
        UploadSession s;
        s.id = std::move(id);
        s.device_fp = "fp";
        s.request.name = s.id + ".jpg";
        s.request.hash = "h";
        s.last_progress = last_progress;
        return s;
    }
};

TEST_F(SessionExpiry, ExpiryRemovesOldSessionsAndTheirTemporaryFiles) {
    // The three sessions mark the limit: "kept" is exactly kSessionMaxAgeSecs old and stays, "old"
    // is one second older and goes. "nofile" is far past the limit but has no temporary file.
    SessionStore sessions{dir / "data" / "sessions.json",
                          {session("kept", kNow - kSessionMaxAgeSecs),
                           session("old", kNow - kSessionMaxAgeSecs - 1), session("nofile", 0)}};
    ASSERT_TRUE(save_sessions(sessions));
    write_file(dir / "target" / ".marvolin-tmp" / "old", "partial");
    auto state = open(clock_at(kNow));
    testing::LogCapture logs;
    session_expiry_task(*state);
    auto ids = state->sessions.with([](SessionStore& s) {
        std::vector<std::string> out;
        for (const auto& x : s.sessions)
            out.push_back(x.id);
        return out;
    });
    EXPECT_EQ(ids, std::vector<std::string>{"kept"});
    EXPECT_FALSE(fs::exists(dir / "target" / ".marvolin-tmp" / "old"));
    auto removed = logs.with_message("expired upload session removed");
    // The two are "old" and "nofile". A session without a temporary file counts as removed like
    // the other, and its absent file must not be logged as a failed delete.
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(testing::LogCapture::field(removed[0], "name"), "\"old.jpg\"");
    EXPECT_EQ(testing::LogCapture::field(removed[0], "id"), "\"old\"");
    EXPECT_TRUE(logs.with_message("could not delete expired temp file").empty());

    // A second pass finds nothing and writes nothing.
    fs::remove(dir / "data" / "sessions.json");
    // The file was deleted just before, so a table written without need would show up as a new
    // file.
    session_expiry_task(*state);
    EXPECT_FALSE(fs::exists(dir / "data" / "sessions.json"));
}

TEST_F(SessionExpiry, ClockBefore1970ExpiresNothing) {
    SessionStore sessions{dir / "data" / "sessions.json", {session("a", 0)}};
    ASSERT_TRUE(save_sessions(sessions));
    // The clock stands 400 days before the epoch, which has no unsigned count of seconds. Even a
    // session whose last progress is 0 must not look old then.
    auto clock = std::make_shared<FakeClock>(SystemTime{} - std::chrono::hours(24 * 400));
    auto state = open(clock);
    session_expiry_task(*state);
    EXPECT_EQ(sessions_in_memory(*state), 1u);
}

TEST_F(SessionExpiry, ExpiryThatCannotWriteTheTableStillDeletesTemporaryFiles) {
    SessionStore sessions{dir / "data" / "sessions.json", {session("old", 0)}};
    ASSERT_TRUE(save_sessions(sessions));
    write_file(dir / "target" / ".marvolin-tmp" / "old", "partial");
    auto state = open(clock_at(kNow));
    // Blocked only after the open, which has to read the table; the first write to fail is the one
    // made by the expiry.
    block_sessions_file();
    testing::LogCapture logs;
    session_expiry_task(*state);
    EXPECT_EQ(logs.with_message("could not persist session expiry").size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "target" / ".marvolin-tmp" / "old"));
    EXPECT_EQ(logs.with_message("expired upload session removed").size(), 1u);
}

}  // namespace
}  // namespace marvolin::service
