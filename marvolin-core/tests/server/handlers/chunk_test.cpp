/*
 * Tests how PATCH requests append to an announced upload: which offsets are accepted, what a
 * partial, broken, oversized or failing chunk leaves behind, and how reaching the announced size
 * turns the temporary file into a stored one. A test first announces a session through POST
 * /uploads and then uses the returned id in its PATCHes, both of which go through the fixture's
 * call(). The assertions read the state that the handler changed: sessions, saved hash state,
 * index, status, events, and the files on disk. Two body classes keep a request open on a second
 * thread so that another PATCH or a server stop can meet it midway. Event subscriptions and log
 * captures have to exist before the requests whose output they are to catch.
 */
#include "server/handlers/chunk.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "server/handlers/handlers.hpp"
#include "service/core_state.hpp"
#include "support/log_targets.hpp"
#include "support/time.hpp"
#include "support/watch.hpp"
#include "testing/log_capture.hpp"
#include "testing/service.hpp"

namespace marvolin::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::kOtherPhone;
using testing::kPhone;
using testing::ScriptedBody;
using Kind = BodyRead::Kind;

// Ten bytes whose values equal their positions, so offsets and percentages can be read off
// directly: "0123" is 4 of 10 bytes, or 40 percent, and the next chunk starts with the digit 4.
const std::string kContent = "0123456789";

class ChunkTest : public ::testing::Test, public testing::ServiceFixture {
protected:
    // A session for CONTENT announced with HASH, created as a phone would.
    std::string announce(std::uint64_t size, std::string hash, std::string_view fp = kPhone) {
        // The name and the capture time decide where the file ends up, so stored_path() has to
        // change along with them.
        json body{{"name", "IMG_1.jpg"},
                  {"size", size},
                  {"hash", hash},
                  {"capture_time", "2024-05-03T10:00:00Z"}};
        Request r = request("POST", "/uploads", std::make_shared<BufferedBody>(body.dump()), fp);
        Response reply = call(std::move(r));
        EXPECT_EQ(reply.status, 201) << reply.body;
        // If the reply is JSON without an upload_id, the id becomes an empty string; the status
        // check above has then usually reported the failure already, since EXPECT lets the test go
        // on.
        return json::parse(reply.body).value("upload_id", "");
    }
    // Announces the true size and hash of the content, so that an upload of exactly these bytes
    // passes verification. Tests that need a wrong hash or size use the other overload.
    std::string announce(std::string_view content = kContent) {
        return announce(content.size(), testing::content_hash(content));
    }

    // The offset is text and optional so that tests can send malformed values or, with nullopt,
    // leave the header out altogether. The limit is the time that the handler lets a body stay
    // silent; a test can shorten it to see the value handed through to the body.
    Response patch(const std::string& id, std::optional<std::string> offset,
                   std::shared_ptr<BodyStream> body, std::string_view fp = kPhone,
                   std::chrono::milliseconds limit = kChunkStallLimit) {
        Request r = request("PATCH", "/uploads/" + id, std::move(body), fp);
        if (offset) {
            r.headers.emplace_back("upload-offset", *offset);
        }
        return call(std::move(r), limit);
    }
    // Shorthand for a well-formed request by the owning phone: the number becomes the header text
    // and the bytes become a body that is complete from the start.
    Response patch(const std::string& id, std::uint64_t offset, std::string bytes) {
        return patch(id, std::to_string(offset), std::make_shared<BufferedBody>(std::move(bytes)));
    }

    // Compares names exactly, so callers have to pass the lower-case spelling that the handler
    // uses. The first match wins, and nullopt tells a missing header from an empty one.
    static std::optional<std::string> header(const Response& r, std::string_view name) {
        for (const auto& [k, v] : r.headers) {
            if (k == name) {
                return v;
            }
        }
        return std::nullopt;
    }
    // The hash state saved between two PATCHes lets the next one continue without reading the file
    // again. When it is absent, the state has to be rebuilt from the temporary file.
    bool has_saved_hasher(const std::string& id) { return state->transfers.has_saved_hasher(id); }
    // Derived from the announcement: the device name, then the year and the month of capture_time
    // 2024-05-03, then the announced file name.
    fs::path stored_path() const { return target() / "Pixel 8" / "2024" / "2024-05" / "IMG_1.jpg"; }
};

TEST(UploadOffsetHeader, Values) {
    // Surrounding blanks and tabs, one plus sign and leading zeros do not change the number.
    for (std::string_view v : {"42", " 42 ", "+42", "0042", "\t42\t"}) {
        EXPECT_EQ(parse_upload_offset(v), 42u) << v;
    }
    // The largest 64-bit value is still accepted; the value one higher, in the list below, has to
    // be refused instead of wrapping round to 0.
    EXPECT_EQ(parse_upload_offset("18446744073709551615"), UINT64_MAX);
    // The refused values cover blank input, a sign without digits, a negative number, an inner
    // space, hexadecimal notation, a control character, a non-ASCII byte and two numbers that do
    // not fit into 64 bits.
    for (std::string_view v : {"", " ", "+", "-1", "4 2", "0x2A", "42\x01", "4\xc3\xa9",
                               "18446744073709551616", "99999999999999999999"}) {
        EXPECT_EQ(parse_upload_offset(v), std::nullopt) << v;
    }
    EXPECT_EQ(parse_upload_offset(std::nullopt), std::nullopt);
}

TEST_F(ChunkTest, TwoPatchesStoreTheFile) {
    testing::LogCapture logs;
    // Subscribed before the announcement, so the first event received further down also shows that
    // neither the announcement nor the partial chunk published one.
    auto events = state->status.subscribe_events();
    state->status.set_listening_port(8737);
    std::string id = announce();

    auto first = patch(id, 0, "0123");
    EXPECT_EQ(first.status, 204);
    EXPECT_EQ(header(first, "upload-offset"), "4");
    // The upload is incomplete after 4 of 10 bytes, so the hash state of these bytes is kept for
    // the next PATCH.
    EXPECT_TRUE(has_saved_hasher(id));
    auto receiving = state->status.current_status();
    ASSERT_TRUE(std::holds_alternative<ServerStatus::Receiving>(receiving.state));
    EXPECT_EQ(std::get<ServerStatus::Receiving>(receiving.state).percent, 40);
    EXPECT_EQ(std::get<ServerStatus::Receiving>(receiving.state).device, "Pixel 8");

    // Offset 4 plus 6 bytes reaches the announced 10, which makes this request verify and place
    // the file; the status is therefore 201 instead of the 204 of a partial chunk.
    auto done = patch(id, 4, "456789");
    EXPECT_EQ(done.status, 201);
    EXPECT_EQ(done.body, R"({"stored":true})");
    EXPECT_EQ(testing::read_file(stored_path()), kContent);
    // Once the file is placed, nothing of the upload may remain: no temporary file, no session, no
    // saved hash state and no receiving status.
    EXPECT_FALSE(fs::exists(temp_file(id)));
    EXPECT_TRUE(sessions().empty());
    EXPECT_FALSE(has_saved_hasher(id));
    EXPECT_FALSE(
        std::holds_alternative<ServerStatus::Receiving>(state->status.current_status().state));
    // The index entry is what later keeps the phone from sending the file again, so it has to name
    // the final path and carry the announced capture time unchanged.
    state->index.with([&](IndexStore& index) {
        auto entries = index_entries(index, kPhone);
        ASSERT_TRUE(entries);
        ASSERT_EQ((*entries)->size(), 1u);
        EXPECT_EQ((*entries)->at(0).stored_path, stored_path());
        EXPECT_EQ((*entries)->at(0).capture_time, "2024-05-03T10:00:00Z");
    });

    auto event = events.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (ServerEvent{ServerEvent::FileStored{"Pixel 8", "IMG_1.jpg",
                                                           stored_path().string(), false}}));
    // The date source shows that the year and month folders came from the announced capture time.
    auto stored = logs.with_message("file stored");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(testing::LogCapture::field(stored[0], "date_source"), "CaptureTime");
    EXPECT_EQ(testing::LogCapture::field(stored[0], "duplicate"), "false");

    // The session is gone: a late PATCH finds nothing.
    EXPECT_EQ(patch(id, 10, "").status, 404);
}

TEST_F(ChunkTest, IdenticalFileAtTheDestinationIsADuplicate) {
    // The destination already holds the same bytes before the upload starts, so the finished
    // upload is reported as stored but marked as a duplicate.
    testing::write_file(stored_path(), kContent);
    std::string id = announce();
    auto done = patch(id, 0, kContent);
    EXPECT_EQ(done.body, R"({"stored":true,"duplicate":true})");
}

TEST_F(ChunkTest, ADamagedIndexJournalLineCostsThePhoneOnlyThatFile) {
    // IMG_1.jpg was stored, but its journal line was damaged while the service was down.
    testing::write_file(stored_path(), kContent);
    const fs::path journal = data() / "index" / (std::string(kPhone) + ".journal");
    // The first line is unreadable and the second is a valid entry. Reading has to skip the one
    // and keep the other, or a single bad line would cost the phone its whole index.
    testing::write_file(journal,
                        "garbage\n"
                        R"({"name":"IMG_0.jpg","size":3,"hash":"h0","stored_path":"/t/IMG_0.jpg"})"
                        "\n");
    testing::LogCapture logs;

    // This request makes the service read the journal, which is why the log capture is set up
    // before it. IMG_1.jpg is missing from the reply because its entry was lost.
    Response listed = call("GET", "/manifest");
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.body, "{\"name\":\"IMG_0.jpg\",\"size\":3,\"hash\":\"h0\"}\n");
    auto warnings = logs.with_message("skipped unreadable index journal line");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::warn);
    EXPECT_EQ(warnings[0].target, log::target::storage);
    EXPECT_EQ(testing::LogCapture::field(warnings[0], "device"), "\"Pixel 8\"");
    EXPECT_EQ(testing::LogCapture::field(warnings[0], "journal"), journal.string());
    EXPECT_EQ(testing::LogCapture::field(warnings[0], "line"), "1");
    // The journal is gone after it was read. The readable entry has to live on elsewhere, as the
    // second manifest below still lists it.
    EXPECT_FALSE(fs::exists(journal));

    // The phone sends the file again; placement finds it in place and stores nothing twice.
    auto done = patch(announce(), 0, kContent);
    EXPECT_EQ(done.body, R"({"stored":true,"duplicate":true})");
    // Counts the entries of the month folder: a second copy under another name would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(stored_path().parent_path()),
                            fs::directory_iterator()),
              1);
    // The new upload adds IMG_1.jpg behind the surviving entry, so the index is whole again
    // although the file itself was not written a second time.
    EXPECT_EQ(call("GET", "/manifest").body, listed.body +
                                                 "{\"name\":\"IMG_1.jpg\",\"size\":10,\"hash\":\"" +
                                                 testing::content_hash(kContent) + "\"}\n");
    // Still one warning: the damaged line was dealt with at the first read and is not met again.
    EXPECT_EQ(logs.with_message("skipped unreadable index journal line").size(), 1u);
}

TEST_F(ChunkTest, RefusalsBeforeTheTransfer) {
    std::string id = announce();
    auto bad_header =
        R"({"error":"bad_request","message":"Header Upload-Offset fehlt oder ist ungültig"})";
    // A missing header and an unusable one get the same answer. None of these requests brings a
    // body, as they are to be decided by the header and the session alone.
    EXPECT_EQ(patch(id, std::nullopt, nullptr).body, bad_header);
    EXPECT_EQ(patch(id, "-1", nullptr).body, bad_header);
    // A session that belongs to another phone gets the same status as an id that does not exist.
    EXPECT_EQ(patch(id, "0", nullptr, kOtherPhone).status, 404);
    EXPECT_EQ(patch("nope", "0", nullptr).status, 404);

    // A phone removed after the router's check: refused, and its slot is free again.
    state->devices.with([](DeviceStore& d) { d.devices.erase(d.devices.begin()); });
    Request late = request("PATCH", "/uploads/" + id);
    late.headers.emplace_back("upload-offset", "0");
    // Calls the handler directly, because call() would send the request through the router, whose
    // own pairing check would come first.
    auto refused = run(handle_upload_chunk(ctx, late, std::string(kPhone), id));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 403);
    // The claim can succeed only if the refused request gave the session back; otherwise later
    // PATCHes of this upload would find it busy.
    EXPECT_TRUE(state->transfers.claim(id));
}

TEST_F(ChunkTest, OffsetMismatchKeepsTheSavedHashState) {
    std::string id = announce();
    EXPECT_EQ(patch(id, 0, "01234").status, 204);
    // The server already holds 5 bytes, so offset 0 is refused and the reply names the offset at
    // which to go on. None of the ten bytes sent may be written, or the PATCH at offset 5 below
    // would not fit.
    auto mismatch = patch(id, 0, "0123456789");
    EXPECT_EQ(mismatch.status, 409);
    EXPECT_EQ(mismatch.body,
              R"({"error":"offset_mismatch","message":"Server ist bei Offset 5.","offset":5})");
    EXPECT_TRUE(has_saved_hasher(id));
    EXPECT_EQ(patch(id, 5, "56789").status, 201);
}

TEST_F(ChunkTest, EmptyBodyRefreshesProgressAndKeepsState) {
    std::string id = announce();
    EXPECT_EQ(patch(id, 0, "012").status, 204);
    // Moves the clock so that a refreshed progress time differs from the one set by the first
    // chunk.
    clock->advance(std::chrono::hours(2));
    // An empty body at the right offset works as a sign of life: it adds no bytes, but the time of
    // last progress moves to now and the saved hash state survives.
    auto empty = patch(id, 3, "");
    EXPECT_EQ(empty.status, 204);
    EXPECT_EQ(header(empty, "upload-offset"), "3");
    EXPECT_TRUE(has_saved_hasher(id));
    EXPECT_EQ(sessions().at(0).last_progress, unix_seconds(clock->system_now()));
}

// A body that signals its first wait and then stays silent until the test ends the stall,
// which it reports as its limit running out. The test, not a clock, decides when that is: a
// loaded machine cannot end the stall before the second PATCH has come.
class SilentBody final : public BodyStream {
public:
    // Subscribes before it signals, so that an end_stall() sent right after the signal cannot be
    // missed. The promise can be set only once, so a second call of next() on the same body would
    // throw.
    asio::awaitable<BodyRead> next(std::chrono::milliseconds) override {
        auto stall = stall_over_.subscribe();
        waiting.set_value();
        (void)co_await stall.changed();
        co_return BodyRead{BodyRead::Kind::timeout, {}, "silent"};
    }
    // Called from the test's thread while next() waits in the request's thread; the changed value
    // wakes it up.
    void end_stall() { stall_over_.send(true); }

    std::promise<void> waiting;

private:
    watch::Sender<bool> stall_over_{false};
};

TEST_F(ChunkTest, SecondPatchOfTheSameUploadIsBusy) {
    std::string id = announce();
    auto silent = std::make_shared<SilentBody>();
    // The future is taken before the request starts, so the test has it in hand whenever the
    // signal comes.
    auto started = silent->waiting.get_future();
    // Needs a thread of its own: with a deferred launch the PATCH would not begin until get(), and
    // the wait below would never end.
    auto first = std::async(std::launch::async, [&] { return patch(id, "0", silent); });
    // Once the first PATCH waits for its body, it holds the session, so the second one is certain
    // to meet it.
    started.wait();
    auto busy = patch(id, 0, "0123");
    // Comes before the checks, because json::parse may throw and the destructor of the future
    // would then wait for a PATCH that nobody lets go on.
    silent->end_stall();
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(json::parse(busy.body)["error"], "busy");
    // The stalled request received no bytes and still ends normally. The PATCH below then starts
    // at offset 0 again, which shows that the session was released and the offset did not move.
    EXPECT_EQ(first.get().status, 204);
    EXPECT_EQ(patch(id, 0, "0123").status, 204);
}

TEST_F(ChunkTest, StalledOrBrokenBodyKeepsWhatArrived) {
    testing::LogCapture logs;
    std::string id = announce();
    // Two pieces of 2 and 1 bytes arrive before the stall, so the reply has to name offset 3.
    auto stalled = ScriptedBody::data_then({"01", "2"}, Kind::timeout);
    auto reply = patch(id, "0", stalled, kPhone, std::chrono::milliseconds(5));
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(header(reply, "upload-offset"), "3");
    EXPECT_EQ(logs.with_message("chunk stream stalled, releasing session").size(), 1u);
    // Every wait gets the injected limit.
    for (auto limit : stalled->limits()) {
        EXPECT_EQ(limit, std::chrono::milliseconds(5));
    }

    // Continues at offset 3 with 4 bytes and then fails, which leads to offset 7. A broken
    // connection is logged with its reason, but the bytes that came before it count just as they
    // do after a stall.
    auto broken = ScriptedBody::data_then({"3456"}, Kind::error);
    reply = patch(id, "3", broken);
    EXPECT_EQ(header(reply, "upload-offset"), "7");
    auto interrupted = logs.with_message("chunk stream interrupted");
    ASSERT_EQ(interrupted.size(), 1u);
    EXPECT_EQ(testing::LogCapture::field(interrupted[0], "error"), "connection reset");

    // A break after the last byte still completes the upload.
    EXPECT_EQ(patch(id, "7", ScriptedBody::data_then({"789"}, Kind::error)).status, 201);
}

// A body that hands over its bytes and then waits for more until its limit runs out.
class HeldBody final : public BodyStream {
public:
    explicit HeldBody(std::string bytes) : bytes_(std::move(bytes)) {}
    // The first call hands out a pointer to bytes_ and its length, so the body has to stay alive
    // while the handler uses the data. The second call signals and then waits; a third would
    // throw, as the promise is already set.
    asio::awaitable<BodyRead> next(std::chrono::milliseconds limit) override {
        if (!sent_) {
            sent_ = true;
            co_return BodyRead{
                Kind::data,
                {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()},
                {}};
        }
        waiting.set_value();
        // Waits on the executor of the running request, so a cancellation of that request reaches
        // the timer. With as_tuple it arrives as an error code instead of an exception, and the
        // body still returns a normal result.
        asio::steady_timer rest(co_await asio::this_coro::executor, limit);
        (void)co_await rest.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return BodyRead{Kind::timeout, {}, "held"};
    }

    std::promise<void> waiting;

private:
    std::string bytes_;
    bool sent_ = false;
};

// A stop of the server ends a PATCH that waits for the rest of its body: it keeps what came and
// answers at once, so that the stopped service's state is let go of.
TEST_F(ChunkTest, AStopEndsAPatchWaitingForItsBodyWithWhatArrived) {
    std::string id = announce();
    auto held = std::make_shared<HeldBody>("012");
    auto waiting = held->waiting.get_future();
    // Runs on a second thread, since the test itself has to send the stop while the PATCH is
    // waiting.
    auto reply = std::async(std::launch::async, [&] { return patch(id, "0", held); });
    // Waiting for the signal makes sure that the 3 bytes were handed over before the stop. The
    // time bound turns a missing signal into a message, but leaving the test still blocks in the
    // destructor of the future until the PATCH returns.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the PATCH never waited for more of its body";
    stop.send(true);
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the PATCH still waits for its body after the stop";
    const Response r = reply.get();
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(header(r, "upload-offset"), "3");
    // The next service goes on from there.
    stop.send(false);
    EXPECT_EQ(patch(id, 3, "3456789").status, 201);
}

// A full disk: the phone learns that the folder cannot be written, and the log says why.
TEST_F(ChunkTest, FailedWriteIsAnsweredAndLogged) {
    testing::LogCapture logs;
    std::string id = announce();
    // Replaces the temporary file by a link to the Linux device that refuses each write for lack
    // of space, which gives a full disk without filling one.
    fs::remove(temp_file(id));
    fs::create_symlink("/dev/full", temp_file(id));
    auto reply = patch(id, 0, kContent);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(json::parse(reply.body)["error"], "storage_unavailable");
    auto failed = logs.with_message("writing the upload failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log::Level::warn);
    EXPECT_EQ(failed[0].target, log::target::handlers);
    EXPECT_EQ(testing::LogCapture::field(failed[0], "id"), log::quoted(id));
    // The reason comes from the system's error text, of which only the word "space" is checked.
    // The same text has to appear in the reply, so that the phone and the log tell the same story.
    auto error = testing::LogCapture::field(failed[0], "error").value_or("");
    EXPECT_NE(error.find("space"), std::string::npos) << error;
    EXPECT_NE(json::parse(reply.body)["message"].get<std::string>().find(error), std::string::npos);
}

TEST_F(ChunkTest, EmptyFileCompletesAtOnce) {
    // With an announced size of 0 the upload is complete at offset 0, yet it still takes one empty
    // PATCH to verify and place the file.
    std::string id = announce("");
    auto done = patch(id, 0, "");
    EXPECT_EQ(done.status, 201);
    EXPECT_EQ(testing::read_file(stored_path()), "");
}

TEST_F(ChunkTest, ChunkBeyondTheSizeIsRefusedAndCutBack) {
    std::string id = announce();
    EXPECT_EQ(patch(id, 0, "0123").status, 204);
    // The first piece leads from offset 4 to 7 and fits; the second would lead to 11 and exceeds
    // the 10 announced bytes. The whole request is undone, including the piece that fitted, so the
    // file is back at 4 bytes.
    auto over = patch(id, "4", ScriptedBody::data_then({"456", "7890"}, Kind::end));
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(
        over.body,
        R"({"error":"bad_request","message":"Chunk überschreitet die angekündigte Größe von 10 Bytes"})");
    EXPECT_EQ(fs::file_size(temp_file(id)), 4u);
    // The saved hash state does not survive the refusal, so the next PATCH has to hash the 4
    // remaining bytes of the file before it adds its own.
    EXPECT_FALSE(has_saved_hasher(id));
    // The state is rebuilt from the file.
    EXPECT_EQ(patch(id, 4, "456789").status, 201);
    EXPECT_EQ(testing::read_file(stored_path()), kContent);
}

TEST_F(ChunkTest, TemporaryFileLongerThanTheSizeTakesNoMoreBytes) {
    std::string id = announce();
    // The file now holds 12 bytes although 10 were announced. Offset 12 is accepted as matching,
    // which shows that offsets are compared with the real length of the file.
    testing::write_file(temp_file(id), kContent + "XY");
    EXPECT_EQ(patch(id, 12, "more").status, 400);
    EXPECT_EQ(fs::file_size(temp_file(id)), 12u);
    // An empty body adds nothing and leads on to the final check, where the surplus bytes fail it
    // and the session is dropped.
    EXPECT_EQ(patch(id, 12, "").status, 422);
    EXPECT_TRUE(sessions().empty());
}

TEST_F(ChunkTest, WrongAnnouncedHashDiscardsTheUpload) {
    testing::LogCapture logs;
    auto events = state->status.subscribe_events();
    // The size is right and only the hash is wrong, so the upload runs to its last byte before it
    // is refused.
    std::string id = announce(10, testing::content_hash("something else"));
    auto reply = patch(id, 0, kContent);
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(json::parse(reply.body)["error"], "hash_mismatch");
    EXPECT_FALSE(fs::exists(temp_file(id)));
    EXPECT_TRUE(sessions().empty());
    // The removal has to reach the saved session list as well, or a restart would bring back a
    // session without a file.
    EXPECT_EQ(testing::read_file(data() / "sessions.json").find(id), std::string::npos);
    EXPECT_EQ(logs.with_message("hash mismatch, discarding upload").size(), 1u);
    auto event = events.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event,
              (ServerEvent{ServerEvent::UploadFailed{"Pixel 8", "IMG_1.jpg", "hash_mismatch"}}));
    EXPECT_EQ(patch(id, 10, "").status, 404);
}

TEST_F(ChunkTest, PlacementFailureKeepsTheUploadUntilAnEmptyRetry) {
    std::string id = announce();
    // A plain file with the name of the device folder makes it impossible to create the folders
    // below it, so placement fails after all bytes have arrived and passed verification.
    testing::write_file(target() / "Pixel 8", "a file where the device folder must go");
    auto failed = patch(id, 0, kContent);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(json::parse(failed.body)["error"], "storage_unavailable");
    auto status = state->status.current_status();
    ASSERT_TRUE(std::holds_alternative<ServerStatus::Error>(status.state));
    EXPECT_TRUE(std::get<ServerStatus::Error>(status.state)
                    .message.starts_with("target folder not available: "));
    // The failure lies with the target folder and not with the data, so the session and all 10
    // bytes are kept and the phone need not send them again.
    EXPECT_EQ(sessions().size(), 1u);
    EXPECT_EQ(fs::file_size(temp_file(id)), 10u);

    fs::remove(target() / "Pixel 8");
    // Offset 10 with no bytes finds the upload complete and tries the placement again. Its success
    // also clears the error status.
    auto retry = patch(id, 10, "");
    EXPECT_EQ(retry.status, 201);
    EXPECT_EQ(testing::read_file(stored_path()), kContent);
    EXPECT_FALSE(std::holds_alternative<ServerStatus::Error>(state->status.current_status().state));
}

TEST_F(ChunkTest, VanishedTemporaryFileLosesTheSession) {
    std::string id = announce();
    // Offset 0 would fit a new upload, but the missing file is not created again: the session is
    // dropped in memory and on disk, and the phone has to announce the file anew.
    fs::remove(temp_file(id));
    EXPECT_EQ(patch(id, 0, "").status, 404);
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(testing::read_file(data() / "sessions.json").find(id), std::string::npos);
}

TEST_F(ChunkTest, RestartRebuildsTheHashState) {
    std::string id = announce();
    EXPECT_EQ(patch(id, 0, "0123").status, 204);
    // Reopens the service on the same data. The session and its 4 bytes survive, but the saved
    // hash state does not, so the final hash can only match if those bytes are read back from the
    // file.
    reopen();
    EXPECT_FALSE(has_saved_hasher(id));
    EXPECT_EQ(patch(id, 4, "456789").status, 201);
    EXPECT_EQ(testing::read_file(stored_path()), kContent);
}

TEST_F(ChunkTest, LargeBodyInSmallPiecesHashesEveryByte) {
    std::string content(3 * 1024 * 1024 + 12345, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The first factor repeats after 256 bytes, and the shifted index changes the pattern
        // every 512 bytes. Neighbouring blocks therefore differ, and a swapped or repeated block
        // would show up in the hash.
        content[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    std::string id = announce(content);
    // The size of 3158073 bytes is odd, so the halves are 1579036 and 1579037 bytes long.
    auto half = content.size() / 2;
    auto first = patch(id, "0", std::make_shared<BufferedBody>(content.substr(0, half), 16 * 1024));
    EXPECT_EQ(header(first, "upload-offset"), std::to_string(half));
    auto done = patch(id, std::to_string(half),
                      std::make_shared<BufferedBody>(content.substr(half), 3 * 1024 * 1024));
    EXPECT_EQ(done.status, 201);
    EXPECT_EQ(testing::read_file(stored_path()), content);
}

// Whole blocks of the refused request have reached the file (past the page cache where it
// can) before the refusal; the cut-back still leaves the file as the request found it.
TEST_F(ChunkTest, LargeChunkBeyondTheSizeIsCutBackAfterItsBlocksLanded) {
    std::string content(3 * 1024 * 1024 + 12345, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    std::string id = announce(content);
    // 1579036 is 385 pages of 4096 bytes plus 2076 bytes, so the cut-back has to restore a partly
    // filled page.
    auto half = content.size() / 2;  // not on a page boundary
    EXPECT_EQ(patch(id, 0, content.substr(0, half)).status, 204);
    // The additional byte makes the upload one byte longer than announced, so the refusal can come
    // only at the very end, after the rest of the body has been accepted.
    auto over = patch(id, std::to_string(half),
                      std::make_shared<BufferedBody>(content.substr(half) + "X", 16 * 1024));
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(fs::file_size(temp_file(id)), half);
    // Sending the right second half at the same offset succeeds only if the cut-back left the
    // first half unchanged, since the final hash covers both.
    EXPECT_EQ(patch(id, half, content.substr(half)).status, 201);
    EXPECT_EQ(testing::read_file(stored_path()), content);
}

}  // namespace
}  // namespace marvolin::server
