/*
 * Tests the table of upload sessions, both as JSON on disk and as a list in memory. Sessions built
 * by two small helpers, or raw JSON text, go through the library's free functions, and the tests
 * check the results and what happened to the store. Tests that load or save work in a temporary
 * directory of their own; the others give the path "unused" and call neither. Several tests also
 * follow the store's version, which rises once for a call that changes the list and stays put for
 * one that does not.
 */
#include "uploads.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "testing/temp_dir.hpp"

namespace marvolin {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const system_clock::time_point kNow = sys_days{2026y / 3 / 1} + 10h;
// The same instant as kNow in Unix seconds, written out so that the conversion in add_session is
// checked against a fixed number.
constexpr std::uint64_t kNowSecs = 1772359200;

// created_at is always 1, far in the past, so a test that depends on age has to set last_progress.
UploadSession session(std::string id, std::string fp, std::uint64_t last_progress = kNowSecs) {
    return UploadSession{.id = std::move(id),
                         .device_fp = std::move(fp),
                         .request = {.name = "IMG_1.JPG", .size = 10, .hash = "h"},
                         .created_at = 1,
                         .last_progress = last_progress};
}

// Copies just the three fields that identify a file; the optional ones stay empty for the caller
// to fill.
UploadRequest request_for(const UploadSession& s) {
    return UploadRequest{.name = s.request.name, .size = s.request.size, .hash = s.request.hash};
}

TEST(Uploads, WritesCompactTableLeavingOutAbsentFields) {
    testing::TempDir dir;
    // The test does not create "data" itself, so the first save has to.
    SessionStore store{dir / "data" / "sessions.json", {}};
    ASSERT_TRUE(save_sessions(store));
    EXPECT_EQ(testing::read_file(store.path), "[]");

    UploadSession full = session("id2", "fp", 7);
    full.request.capture_time = "2026-01-01T00:00:00Z";
    full.request.mime = "image/jpeg";
    full.request.album = "Ürlaub";
    // The largest 64-bit value; it would lose digits if it passed through a double on the way out
    // or back.
    full.request.queue = QueuePosition{1, 2, 18446744073709551615u};
    store.sessions = {session("id1", "fp", 5), full};
    ASSERT_TRUE(save_sessions(store));
    // Comparing the exact text fixes the key order, the lack of spaces and the absence of unset
    // fields: id1 has no capture_time, mime, album or queue, not even as null.
    EXPECT_EQ(testing::read_file(store.path),
              R"([{"id":"id1","device_fp":"fp","name":"IMG_1.JPG","size":10,"hash":"h",)"
              R"("created_at":1,"last_progress":5},)"
              R"({"id":"id2","device_fp":"fp","name":"IMG_1.JPG","size":10,"hash":"h",)"
              R"("capture_time":"2026-01-01T00:00:00Z","mime":"image/jpeg","album":"Ürlaub",)"
              R"("queue":{"index":1,"total":2,"bytes_left":18446744073709551615},)"
              R"("created_at":1,"last_progress":7}])");
    auto loaded = load_sessions(store.path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->sessions, store.sessions);
}

TEST(Uploads, ReadsObjectsAndArraysAndRefusesMalformedTables) {
    testing::TempDir dir;
    auto path = dir / "sessions.json";
    // A file that does not exist loads as an empty table, not as an error.
    auto missing = load_sessions(path);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->sessions.empty());

    // The first record is an object with its keys out of order, a null mime and an unknown queue
    // key "x", which is ignored. The second is an array, where position decides the field: "a" is
    // eighth, so it is the album, and [1,2,9] is index, total and bytes_left.
    testing::write_file(
        path,
        R"([{"last_progress":2,"created_at":1,"hash":"h","size":3,"name":"n","device_fp":"f",)"
        R"("id":"i","mime":null,"queue":{"total":2,"x":0,"bytes_left":9,"index":1}},)"
        R"(["j","f","n",3,"h",null,null,"a",[1,2,9],1,2]])");
    auto loaded = load_sessions(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->sessions.size(), 2u);
    EXPECT_EQ(loaded->sessions[0].request.mime, std::nullopt);
    EXPECT_EQ(loaded->sessions[0].request.queue, (QueuePosition{1, 2, 9}));
    EXPECT_EQ(loaded->sessions[1].request.album, "a");
    EXPECT_EQ(loaded->sessions[1].request.queue, loaded->sessions[0].request.queue);

    // Ends in a comma, so each case adds one last field and closes the object.
    const std::string base = R"({"id":"i","device_fp":"f","name":"n","size":3,"hash":"h",)"
                             R"("created_at":1,"last_progress":2,)";
    // Each text has one fault. 4294967296 is 2^32, one more than a u32 holds. The second "size" is
    // refused as a duplicate before its negative value matters. The array of ten lacks
    // last_progress.
    const std::pair<std::string, std::string_view> refused[] = {
        {"[" + base + R"("queue":{"index":1,"total":2}}])", "missing field `bytes_left`"},
        {"[" + base + R"("queue":{"index":4294967296,"total":2,"bytes_left":0}}])",
         "invalid value: integer `4294967296`, expected u32"},
        {"[" + base + R"("queue":[1,2]}])",
         "invalid length 2, expected struct QueuePosition with 3 elements"},
        {"[" + base + R"("size":-1}])", "duplicate field `size`"},
        {R"([["j","f","n",3,"h",null,null,null,null,1]])",
         "invalid length 10, expected struct UploadSession with 11 elements"},
        {R"([{"id":"i"}])", "missing field `device_fp`"},
        {R"(["i"])", "invalid type: string \"i\", expected struct UploadSession"},
    };
    for (const auto& [text, message] : refused) {
        testing::write_file(path, text);
        auto r = load_sessions(path);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind, IoKind::invalid_data);
        // Only the start is compared, so the message may go on with further detail.
        EXPECT_TRUE(r.error().message.starts_with(message)) << r.error().message;
    }
}

TEST(Uploads, AddedSessionsGetRandomVersion4IdsAndTheCurrentTime) {
    testing::TempDir dir;
    SessionStore store{dir / "sessions.json", {}};
    UploadRequest request{
        .name = "a.jpg", .size = 5, .hash = "h", .album = "Album", .queue = QueuePosition{3, 4, 5}};
    // Both calls pass the same request and still give two sessions; the extra 900 ms must be cut
    // off, not rounded up to the next second.
    auto first = add_session(store, "fp", request, kNow + 900ms);
    auto second = add_session(store, "fp", request, kNow);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(store.version, 2u);
    // 32 hex digits without hyphens: the 13th is the version, 4, and the 17th carries the variant
    // bits, hence 8, 9, a or b.
    const std::regex uuid_v4("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    EXPECT_TRUE(std::regex_match(first->id, uuid_v4)) << first->id;
    EXPECT_TRUE(std::regex_match(second->id, uuid_v4)) << second->id;
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->created_at, kNowSecs);
    EXPECT_EQ(first->last_progress, kNowSecs);
    EXPECT_EQ(second->created_at, kNowSecs);
    EXPECT_EQ(first->request.album, "Album");
    EXPECT_EQ(first->request.queue, request.queue);
    EXPECT_EQ(first->device_fp, "fp");

    ASSERT_TRUE(save_sessions(store));
    auto loaded = load_sessions(store.path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->sessions, (std::vector<UploadSession>{*first, *second}));

    // A clock before 1970 must give 0; the negative count would otherwise wrap to a huge unsigned
    // number.
    auto early = add_session(store, "fp", request, system_clock::time_point{} - 10s);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->created_at, 0u);
}

TEST(Uploads, ResumesOnlyTheSamePhonesSessionForTheSameFile) {
    SessionStore store{
        "unused",
        {session("other-phone", "fpB"), session("mine", "fpA"), session("mine-too", "fpA")}};
    UploadRequest request = request_for(store.sessions[1]);
    // Capture time and queue position may change between attempts, so they must not prevent a
    // match.
    request.capture_time = "differs";
    request.queue = QueuePosition{1, 1, 1};
    const UploadSession* found = find_resumable_session(store, "fpA", request);
    ASSERT_NE(found, nullptr);
    // "mine-too" matches as well; the first in list order wins.
    EXPECT_EQ(found->id, "mine");

    EXPECT_EQ(find_resumable_session(store, "fpC", request), nullptr);
    // Both members are strings, so one loop can alter each in turn; size is a number and is tried
    // separately below.
    for (auto changed : {&UploadRequest::name, &UploadRequest::hash}) {
        UploadRequest other = request;
        other.*changed += "x";
        EXPECT_EQ(find_resumable_session(store, "fpA", other), nullptr);
    }
    UploadRequest bigger = request;
    bigger.size += 1;
    EXPECT_EQ(find_resumable_session(store, "fpA", bigger), nullptr);

    // The result points into the store's own vector, so adding or removing sessions can leave it
    // dangling.
    EXPECT_EQ(find_session(store, "mine-too"), &store.sessions[2]);
    EXPECT_EQ(find_session(store, "MINE"), nullptr);
}

TEST(Uploads, ExpiryTakesSessionsOlderThanTheMaximumAgeInListOrder) {
    // "exact" is just at the limit and stays; one second more and "old" goes. "future" must not
    // expire through an unsigned subtraction that wraps. As created_at is 1 for all four, keeping
    // two shows that age counts from last_progress.
    SessionStore store{"unused",
                       {session("exact", "fp", kNowSecs - kSessionMaxAgeSecs),
                        session("old", "fp", kNowSecs - kSessionMaxAgeSecs - 1),
                        session("future", "fp", kNowSecs + 100), session("older", "fp", 0)}};
    auto expired = take_expired_sessions(store, kSessionMaxAgeSecs, kNowSecs);
    ASSERT_EQ(expired.size(), 2u);
    // List order, not age: "older" has waited longer but comes second.
    EXPECT_EQ(expired[0].id, "old");
    EXPECT_EQ(expired[1].id, "older");
    ASSERT_EQ(store.sessions.size(), 2u);
    EXPECT_EQ(store.sessions[0].id, "exact");
    EXPECT_EQ(store.sessions[1].id, "future");
    // Two sessions left in one call, yet the version rose by one.
    EXPECT_EQ(store.version, 1u);

    // Nothing left to expire: no change to write.
    EXPECT_TRUE(take_expired_sessions(store, kSessionMaxAgeSecs, kNowSecs).empty());
    EXPECT_EQ(store.version, 1u);
}

TEST(Uploads, TakeReturnsTheSessionOrNoneWithoutAChange) {
    SessionStore store{"unused", {session("a", "fp"), session("b", "fp")}};
    EXPECT_EQ(take_session(store, "c"), std::nullopt);
    EXPECT_EQ(store.version, 0u);

    auto removed = take_session(store, "a");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->id, "a");
    EXPECT_EQ(store.sessions, (std::vector<UploadSession>{session("b", "fp")}));
    EXPECT_EQ(store.version, 1u);
}

TEST(Uploads, SessionThatCannotBeSavedNeverEntersTheTable) {
    SessionStore store{"unused", {session("b", "fp")}};
    // These album bytes encode a lone surrogate, which is not valid UTF-8 and so cannot be written
    // as JSON. Since the table is saved as one array, a single such entry would block saving all
    // the others.
    UploadRequest request{.name = "a.jpg", .size = 1, .album = "\xED\xB0\x80"};

    EXPECT_FALSE(add_session(store, "fp", request, kNow));
    ASSERT_EQ(store.sessions.size(), 1u);
    EXPECT_EQ(store.version, 0u);

    // Only the album changes, which shows that it alone caused the refusal.
    request.album = "Album";
    ASSERT_TRUE(add_session(store, "fp", request, kNow));
    EXPECT_EQ(store.sessions.size(), 2u);
}

}  // namespace
}  // namespace marvolin
