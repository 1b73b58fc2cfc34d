/*
 * Tests the creation and status handlers for upload sessions, from reading the request body to the
 * exact reply bytes. The first tests call the reader, the validator and the free space rule
 * directly; the fixture tests send POST and GET requests through a whole service. Between requests
 * they change the temporary file, the index or the target folder on disk, because the handlers
 * answer from that state: the offset in a reply is the temporary file's length. Most then compare
 * the reply with the session table.
 */
#include "server/handlers/upload_sessions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/handlers/handlers.hpp"
#include "storage/names.hpp"
#include "testing/log_capture.hpp"
#include "testing/service.hpp"

namespace marvolin::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::kOtherPhone;
using testing::kPhone;

// Hash of ten bytes, to match the default size of 10 in upload_body.
const std::string kHash = testing::content_hash("0123456789");

// Two calls with the same name and the defaults announce the same file, which is how the tests
// reach the resume path. Changing one argument makes it another file.
std::string upload_body(std::string name, std::uint64_t size = 10, std::string hash = kHash) {
    return json{{"name", name}, {"size", size}, {"hash", hash}}.dump();
}

class UploadSessionsTest : public ::testing::Test, public testing::ServiceFixture {
protected:
    Response post(std::string body, std::string_view fp = kPhone) {
        Request r =
            request("POST", "/uploads", std::make_shared<BufferedBody>(std::move(body)), fp);
        return call(std::move(r));
    }
    Response get(const std::string& id, std::string_view fp = kPhone) {
        Request r = request("GET", "/uploads/" + id, nullptr, fp);
        return call(std::move(r));
    }
    // Announces a file that must be new: a resumed session would answer 200 and fail the check.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    std::string create(std::string name = "IMG_1.jpg") {
        auto reply = post(upload_body(std::move(name)));
        EXPECT_EQ(reply.status, 201) << reply.body;
        return json::parse(reply.body).value("upload_id", "");
    }
};

TEST(UploadRequestReader, FormsAndFaults) {
    // The object form: a null album reads as no album, and an unknown field is skipped together
    // with its nested value.
    auto ok = parse_upload_request(
        R"({"name":"a.jpg","size":3,"hash":"h","album":null,"extra":[1,{"x":2}],)"
        R"("queue":{"index":1,"total":4,"bytes_left":99}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->name, "a.jpg");
    EXPECT_EQ(ok->album, std::nullopt);
    EXPECT_EQ(ok->queue, (QueuePosition{1, 4, 99}));

    // The array form goes by position. Here it stops after name, size and hash, so the later
    // fields may be left out.
    auto array = parse_upload_request(R"(["a.jpg", 3, "h"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->size, 3u);
    // With seven elements the album is the sixth and the queue position the seventh, itself an
    // array in the order index, total, bytes left.
    auto full = parse_upload_request(R"(["a.jpg", 3, "h", "2024-01-01T00:00:00Z", null, "Urlaub",
                                         [1, 2, 3]])");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->album, "Urlaub");
    EXPECT_EQ(full->queue, (QueuePosition{1, 2, 3}));

    struct Case {
        std::string body;
        std::string message_part;
    };
    // Two elements are too few for the array form and eight are too many. A negative or fractional
    // size is refused, not rounded, and a queue object must be complete. The last album holds a
    // low surrogate with no high one before it, which is not a character.
    for (const Case& c : std::vector<Case>{
             {R"(["a.jpg", 3])", "struct UploadRequest with 7 elements"},
             {R"("a.jpg")", "struct UploadRequest"},
             {R"({"name":"a","name":"b","size":1,"hash":"h"})", "duplicate field `name`"},
             {R"({"name":"a","hash":"h"})", "missing field `size`"},
             {R"({"name":"a","size":-1,"hash":"h"})", ""},
             {R"({"name":"a","size":1.5,"hash":"h"})", ""},
             {R"({"name":"a","size":1,"hash":"h","queue":{"index":1}})", ""},
             {R"(["a",1,"h",null,null,null,null,null])", "trailing characters"},
             {R"({"name":"a","size":1,"hash":"h"} x)", ""},
             {R"({"name":"a","size":1,"hash":"h","album":"\uDC00"})", "lone leading surrogate"},
             {"", ""},
         }) {
        auto refused = parse_upload_request(c.body);
        // Stops at the first body that is accepted, since error() may not be read from a result
        // that holds a value.
        ASSERT_FALSE(refused) << c.body;
        EXPECT_EQ(refused.error().code, "bad_request");
        EXPECT_TRUE(refused.error().message.starts_with("Ungültiges JSON: ")) << c.body;
        EXPECT_NE(refused.error().message.find(c.message_part), std::string::npos)
            << refused.error().message;
        EXPECT_NE(refused.error().message.find(" at line 1 column "), std::string::npos)
            << refused.error().message;
    }
}

TEST(UploadRequestValidation, NameAndHash) {
    // Turns the optional refusal into text, so that each case below is one comparison; no refusal
    // reads as "ok".
    auto check = [](std::string name, std::string hash) {
        UploadRequest r;
        r.name = std::move(name);
        r.hash = std::move(hash);
        auto refused = validate_upload_request(r);
        return refused ? refused->message : std::string("ok");
    };
    const std::string hash_message = "hash muss ein base64url-kodierter BLAKE3-Hash sein";
    EXPECT_EQ(check("a.jpg", kHash), "ok");
    // U+3000 is the ideographic space, so blank means Unicode white space and not just the ASCII
    // kind.
    EXPECT_EQ(check(" \t\u3000 ", kHash), "name fehlt");
    // Padding and an extra character both break the length of 43 characters that 32 bytes need
    // without padding. The plus sign belongs to the plain base64 alphabet; base64url has a minus
    // in its place.
    EXPECT_EQ(check("a.jpg", kHash + "="), hash_message);
    EXPECT_EQ(check("a.jpg", kHash + "A"), hash_message);
    EXPECT_EQ(check("a.jpg", "+" + kHash.substr(1)), hash_message);
    // The last character carries two bits beyond the 32 bytes; only zero bits are canonical.
    std::string loose = kHash;
    // In the alphabet B is 1 and C is 2, so the low two bits become 01 or 10, not zero, whichever
    // letter is taken.
    loose.back() = loose.back() == 'B' ? 'C' : 'B';
    EXPECT_EQ(check("a.jpg", loose), hash_message);
}

TEST(FreeSpace, ReserveOf500MiB) {
    // The reserve is 500 MiB.
    EXPECT_TRUE(has_room_for(10, 524'288'000 + 10));
    // The bound is inclusive: 524,288,010 free bytes hold a 10-byte file and the reserve exactly,
    // and one byte less is refused. An empty file passes even when the disk is already below the
    // reserve.
    EXPECT_FALSE(has_room_for(10, 524'288'000 + 9));
    EXPECT_TRUE(has_room_for(0, 5));
    EXPECT_FALSE(has_room_for(1, 5));
    EXPECT_TRUE(has_room_for(0, 0));
}

TEST_F(UploadSessionsTest, NewSessionGetsAnEmptyTemporaryFile) {
    testing::LogCapture logs;
    // An old error is planted first, so that the check further down can see a successful creation
    // clear it.
    state->status.set_status_error("target folder not available: old");
    auto reply = post(upload_body("IMG_1.jpg"));
    ASSERT_EQ(reply.status, 201) << reply.body;
    auto body = json::parse(reply.body);
    std::string id = body["upload_id"];
    // Compared as raw text, which also fixes the field order and the absence of spaces.
    EXPECT_EQ(reply.body, R"({"upload_id":")" + id + R"(","offset":0})");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(fs::exists(temp_file(id)));
    EXPECT_EQ(fs::file_size(temp_file(id)), 0u);
    // Persisted at once, and the stale storage error is gone.
    EXPECT_NE(testing::read_file(data() / "sessions.json").find(id), std::string::npos);
    EXPECT_FALSE(std::holds_alternative<ServerStatus::Error>(state->status.current_status().state));

    auto created = logs.with_message("upload session created");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(testing::LogCapture::field(created[0], "id"), "\"" + id + "\"");
    EXPECT_EQ(testing::LogCapture::field(created[0], "size"), "10");
}

TEST_F(UploadSessionsTest, SanitisedNameIsWhatCounts) {
    std::string raw = "bad:name?.jpg";
    std::string clean = sanitize_file_name(raw, 200);
    // Guards the test itself: if the sanitiser left this name alone, the resume below would prove
    // nothing.
    ASSERT_NE(raw, clean);
    std::string id = create(raw);
    EXPECT_EQ(sessions().at(0).request.name, clean);
    // The same file announced under its clean name resumes the session.
    auto again = post(upload_body(clean));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(json::parse(again.body)["upload_id"], id);
}

TEST_F(UploadSessionsTest, ResumeAnswersTheTemporaryFilesLength) {
    std::string id = create();
    // The bytes are written past the service, so the offset of 4 can come from nowhere but the
    // file's length.
    testing::write_file(temp_file(id), "0123");
    auto reply = post(upload_body("IMG_1.jpg"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"upload_id":")" + id + R"(","offset":4})");

    // Never beyond the announced size.
    testing::write_file(temp_file(id), "0123456789ABC");
    // The file now holds 13 bytes of an announced 10, and the answer is capped at 10.
    EXPECT_EQ(json::parse(post(upload_body("IMG_1.jpg")).body)["offset"], 10);

    // Another phone announcing the same file gets a session of its own.
    auto other = post(upload_body("IMG_1.jpg"), kOtherPhone);
    EXPECT_EQ(other.status, 201);
    EXPECT_NE(json::parse(other.body)["upload_id"], id);
}

TEST_F(UploadSessionsTest, VanishedTemporaryFileStartsOver) {
    std::string id = create();
    // The session stays in the table while its file is gone, so the next announcement cannot
    // resume it and has to replace it.
    fs::remove(temp_file(id));
    auto reply = post(upload_body("IMG_1.jpg"));
    ASSERT_EQ(reply.status, 201);
    std::string fresh = json::parse(reply.body)["upload_id"];
    EXPECT_NE(fresh, id);
    auto table = sessions();
    // One entry means that the old session was dropped and not left beside the new one. The saved
    // file must forget it too, or a restart would bring it back.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].id, fresh);
    EXPECT_EQ(testing::read_file(data() / "sessions.json").find(id), std::string::npos);
}

TEST_F(UploadSessionsTest, DuplicateAnswersBeforeTheTemporaryFolderCheck) {
    state->index.with([&](IndexStore& index) {
        // The entry agrees with the announcement in name, size and hash. ASSERT leaves just the
        // lambda here, not the test.
        ASSERT_TRUE(add_index_entry(index, kPhone,
                                    IndexEntry{"IMG_1.jpg", 10, kHash, target() / "x", {}, {}}));
    });
    // The target folder is unusable: a file stands where it should be.
    fs::remove_all(target());
    testing::write_file(target(), "not a folder");

    auto reply = post(upload_body("IMG_1.jpg"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"duplicate":true})");
    EXPECT_TRUE(sessions().empty());

    // Another size is another file; that one hits the unusable folder.
    auto other = post(upload_body("IMG_1.jpg", 11));
    // Size 11 matches no index entry, so this request gets as far as the folder check. The failure
    // also has to show in the server status.
    EXPECT_EQ(other.status, 500);
    EXPECT_EQ(json::parse(other.body)["error"], "storage_unavailable");
    EXPECT_TRUE(json::parse(other.body)["message"].get<std::string>().starts_with(
        "Zielordner nicht beschreibbar: "));
    auto status = state->status.current_status();
    ASSERT_TRUE(std::holds_alternative<ServerStatus::Error>(status.state));
    EXPECT_TRUE(std::get<ServerStatus::Error>(status.state)
                    .message.starts_with("target folder not available: "));

    // Another phone's index does not count.
    EXPECT_EQ(post(upload_body("IMG_1.jpg"), kOtherPhone).status, 500);
}

TEST_F(UploadSessionsTest, AnUnreadableIndexIsInternalAndNamedInTheLogOnce) {
    testing::LogCapture logs;
    const auto file = dir / "data" / "index" / (std::string(kPhone) + ".json");
    // The JSON breaks off inside a string after 24 bytes, which is the column in the expected
    // message.
    testing::write_file(file, R"({"entries":[{"name":"IMG)");
    auto first = post(upload_body("IMG_1.jpg"));
    EXPECT_EQ(first.status, 500);
    EXPECT_EQ(first.body,
              R"({"error":"internal","message":"EOF while parsing a string at line 1 column 24"})");
    // Another file from the same phone gets the same answer, yet the log below holds a single
    // event for both requests.
    EXPECT_EQ(post(upload_body("IMG_2.jpg")).body, first.body);
    EXPECT_TRUE(sessions().empty());
    auto events = logs.with_message("could not read index file");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(testing::LogCapture::field(events[0], "path"), file.string());
    EXPECT_EQ(testing::LogCapture::field(events[0], "error"),
              "EOF while parsing a string at line 1 column 24");
}

TEST_F(UploadSessionsTest, RefusalsCarryTheirTexts) {
    auto blank = post(upload_body("   "));
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.body, R"({"error":"bad_request","message":"name fehlt"})");
    auto empty = post("");
    EXPECT_EQ(empty.status, 400);
    EXPECT_TRUE(
        json::parse(empty.body)["message"].get<std::string>().starts_with("Ungültiges JSON: "));
    // 2 to the power of 62 bytes is 4 EiB, more than a disk offers, so the free space check
    // refuses it and no session is left behind.
    auto huge = post(upload_body("big.mov", 1ull << 62));
    EXPECT_EQ(huge.status, 507);
    EXPECT_EQ(json::parse(huge.body)["error"], "no_space");
    EXPECT_TRUE(sessions().empty());
}

TEST_F(UploadSessionsTest, StatusOfOwnSessionsOnly) {
    std::string id = create();
    testing::write_file(temp_file(id), "012");
    auto reply = get(id);
    EXPECT_EQ(reply.status, 200);
    // The offset is read from the temporary file and the size from the session.
    EXPECT_EQ(reply.body, R"({"offset":3,"size":10})");

    const std::string unknown =
        R"({"error":"unknown_upload","message":"Unbekannte Upload-Session."})";
    // A session of another phone is answered like an id that does not exist, so the reply does not
    // reveal it.
    EXPECT_EQ(get(id, kOtherPhone).body, unknown);
    EXPECT_EQ(get(std::string(32, '0')).status, 404);

    fs::remove(temp_file(id));
    EXPECT_EQ(get(id).body, unknown);
    // Asking for the status leaves the table as it was, even with the file gone; replacing the
    // session is left to the next announcement.
    EXPECT_EQ(sessions().size(), 1u);
}

}  // namespace
}  // namespace marvolin::server
