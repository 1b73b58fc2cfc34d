/*
 * Tests POST /pair from the offer of a token to the saved device list. A test usually gets a token
 * with offer(), sends a body built by pair_body() under a chosen fingerprint, and checks the
 * reply, the devices, the events and the log. The order of the checks is part of what is tested:
 * the protocol version comes before the known fingerprint, and this before the token and then the
 * device name. Failures while saving or merging are provoked by preparing the data folder
 * beforehand.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pairing.hpp"
#include "server/handlers/handlers.hpp"
#include "service/core_state.hpp"
#include "service/pairing_offer.hpp"
#include "testing/log_capture.hpp"
#include "testing/service.hpp"

namespace marvolin::server {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

const std::string kPhoneA(testing::kPhone);
const std::string kPhoneB(testing::kOtherPhone);
// One answer for an unknown, an expired and a used token, so the reply does not tell which of them
// it was.
constexpr std::string_view kBadToken =
    R"({"error":"bad_token","message":"Pairing-Code unbekannt, abgelaufen oder bereits verwendet."})";

// Puts the values into the JSON text without escaping, so they must not contain quotes or
// backslashes. An empty conflict leaves the field out, which is the request of a phone that states
// no preference.
std::string pair_body(std::string_view token, std::string_view name,
                      std::string_view conflict = {}) {
    std::string body = R"({"v":1,"token":")" + std::string(token) + R"(","device_name":")" +
                       std::string(name) + "\"";
    if (!conflict.empty()) {
        body += R"(,"on_name_conflict":")" + std::string(conflict) + "\"";
    }
    return body + "}";
}

class PairTest : public ::testing::Test, public testing::ServiceFixture {
protected:
    // Starts without paired phones, since a known fingerprint would be answered from the device
    // list before its token was looked at.
    PairTest() : ServiceFixture({.paired_phones = false}) {}

    // Each call makes the token of the previous offer invalid, so a test that needs a pending
    // token must not call this again in between.
    std::string offer() { return service::start_pairing(*state, 8737, {}).token; }

    Response pair(std::string_view fingerprint, std::string body) {
        return call("POST", "/pair", std::move(body), fingerprint);
    }

    std::vector<PairedDevice> devices() {
        // Returns a copy taken under the access of with(), so the result stays valid when later
        // requests change the list.
        return state->devices.with([](DeviceStore& s) { return s.devices; });
    }

    testing::LogCapture logs;
};

TEST_F(PairTest, TokenPairsUntilItsLifetimeIsOver) {
    auto events = state->status.subscribe_events();
    const std::string token = offer();
    // A token lives for 600 seconds: at 599 it still pairs, and at exactly 600, further down, it
    // is refused.
    clock->advance(std::chrono::seconds(599));
    Response r = pair(kPhoneA, pair_body(token, "Pixel 8"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"device_name":"Pixel 8","server_name":"Büro-PC"})");
    ASSERT_THAT(devices(), SizeIs(1));
    EXPECT_EQ(devices()[0].fingerprint, kPhoneA);
    EXPECT_NE(testing::read_file(dir / "data" / "paired_devices.json").find(kPhoneA),
              std::string::npos);

    auto event = events.try_recv();
    ASSERT_TRUE(event.has_value());
    // The event carries the fingerprint and two names, which are equal here because no other
    // device had taken the name.
    EXPECT_EQ(*event, (ServerEvent{ServerEvent::DevicePaired{kPhoneA, "Pixel 8", "Pixel 8"}}));
    auto paired = logs.with_message("device paired");
    ASSERT_THAT(paired, SizeIs(1));
    EXPECT_EQ(testing::LogCapture::field(paired[0], "fingerprint"), "\"" + kPhoneA + "\"");
    EXPECT_EQ(testing::LogCapture::field(paired[0], "device"), "\"Pixel 8\"");
    EXPECT_EQ(paired[0].target, "marvolin_core::server::handlers");

    // A new offer is needed, as the first token was used up by the pairing above.
    const std::string late = offer();
    clock->advance(std::chrono::seconds(600));
    r = pair(kPhoneB, pair_body(late, "Galaxy"));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, kBadToken);
    EXPECT_THAT(logs.with_message("pairing rejected: bad token"), SizeIs(1));
    EXPECT_THAT(devices(), SizeIs(1));
}

TEST_F(PairTest, ANewOfferOrClearingRefusesEarlierTokens) {
    const std::string first = offer();
    const std::string second = offer();
    // The first token is refused although its time is not over, because the second offer replaced
    // it.
    EXPECT_EQ(pair(kPhoneA, pair_body(first, "Pixel")).body, kBadToken);

    service::clear_pairing_tokens(*state);
    EXPECT_EQ(pair(kPhoneA, pair_body(second, "Pixel")).body, kBadToken);
    EXPECT_THAT(devices(), IsEmpty());
}

TEST_F(PairTest, TheSameRequestTwiceIsAnsweredFromTheDeviceList) {
    auto events = state->status.subscribe_events();
    const std::string body = pair_body(offer(), "Pixel");
    Response first = pair(kPhoneA, body);
    ASSERT_EQ(first.status, 200);
    const std::string file = testing::read_file(dir / "data" / "paired_devices.json");

    // The token is already used, yet the repeated request succeeds because the fingerprint is in
    // the device list by now. A phone that lost the first reply can thus simply ask again.
    Response second = pair(kPhoneA, body);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, first.body);
    // The repetition must have no effects of its own: the file is unchanged, and there is one
    // event and one log line for both requests.
    EXPECT_EQ(testing::read_file(dir / "data" / "paired_devices.json"), file);
    EXPECT_TRUE(events.try_recv().has_value());
    EXPECT_FALSE(events.try_recv().has_value());
    EXPECT_THAT(logs.with_message("device paired"), SizeIs(1));
}

TEST_F(PairTest, APairedPhoneKeepsItsNameWhateverItSends) {
    ASSERT_EQ(pair(kPhoneA, pair_body(offer(), "Pixel")).status, 200);
    const std::string token = offer();
    const std::string reply = R"({"device_name":"Pixel","server_name":"Büro-PC"})";

    // Neither a wrong token, nor another name, nor a conflict preference changes the answer for a
    // known fingerprint; the reply repeats the name given at the first pairing.
    for (const std::string& body :
         {pair_body("wrong-token", "Pixel"), pair_body("wrong-token", "Anderes Handy"),
          pair_body("wrong-token", "Pixel", "ask")}) {
        Response r = pair(kPhoneA, body);
        EXPECT_EQ(r.status, 200) << body;
        EXPECT_EQ(r.body, reply) << body;
    }
    // The version check comes first.
    Response r = pair(kPhoneA, R"({"v":2,"token":"x","device_name":"Pixel"})");
    EXPECT_EQ(r.status, 426);
    EXPECT_THAT(logs.with_message("pairing rejected: bad token"), IsEmpty());
    // The pending token was never looked at.
    EXPECT_EQ(pair(kPhoneB, pair_body(token, "Galaxy")).status, 200);
}

TEST_F(PairTest, ProtocolVersionsOtherThanOneAreRefusedAndTheTokenStays) {
    const std::string token = offer();
    // Version 0 is below the supported 1 and blames the phone; version 5 is above it and blames
    // the PC. Both are refused before the token is used, so it still works afterwards.
    Response r = pair(kPhoneA, R"({"v":0,"token":")" + token + R"(","device_name":"Pixel"})");
    EXPECT_EQ(r.status, 426);
    EXPECT_EQ(
        r.body,
        R"({"error":"client_too_old","message":"Die Marvolin-App auf dem Handy ist zu alt (Protokoll 0). Bitte aktualisieren."})");
    r = pair(kPhoneA, R"({"v":5,"token":")" + token + R"(","device_name":"Pixel"})");
    EXPECT_EQ(r.status, 426);
    EXPECT_EQ(
        r.body,
        R"({"error":"server_too_old","message":"Marvolin auf dem PC ist zu alt für dieses Handy (Protokoll 5). Bitte den PC aktualisieren."})");
    EXPECT_EQ(pair(kPhoneA, pair_body(token, "Pixel")).status, 200);
}

TEST_F(PairTest, AskStopsAtATakenNameAndReplaceThenTakesOverItsIndex) {
    ASSERT_EQ(pair(kPhoneA, pair_body(offer(), "Pixel")).status, 200);
    IndexEntry stored{.name = "IMG_1.jpg",
                      .size = 5,
                      .hash = "h1",
                      .stored_path = dir / "target" / "Pixel" / "2024" / "IMG_1.jpg"};
    // Gives phone A one stored file, so that the takeover has something to move and the count in
    // the log can be checked.
    ASSERT_TRUE(
        state->index.with([&](IndexStore& s) { return add_index_entry(s, kPhoneA, stored); }));

    const std::string token = offer();
    // A bad token wins over the taken name.
    EXPECT_EQ(pair(kPhoneB, pair_body("wrong-token", "PIXEL", "ask")).body, kBadToken);

    // Names are compared without regard to case, so "PIXEL" meets the existing "Pixel". With "ask"
    // the pairing stops here and leaves the token unused, which the second request below relies
    // on.
    Response r = pair(kPhoneB, pair_body(token, "PIXEL", "ask"));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(
        r.body,
        "{\"error\":\"name_taken\",\"message\":\"Ein Handy namens \xe2\x80\x9ePixel\xe2\x80\x9c "
        "ist schon mit diesem PC verbunden.\"}");
    auto paused = logs.with_message("pairing paused: name taken, phone asks its user");
    ASSERT_THAT(paused, SizeIs(1));
    EXPECT_EQ(testing::LogCapture::field(paused[0], "device"), "\"Pixel\"");

    r = pair(kPhoneB, pair_body(token, "PIXEL", "replace"));
    EXPECT_EQ(r.status, 200);
    // The reply has the old spelling "Pixel", so the phone goes on using the existing folder
    // instead of starting a second one.
    EXPECT_EQ(r.body, R"({"device_name":"Pixel","server_name":"Büro-PC"})");
    ASSERT_THAT(devices(), SizeIs(1));
    EXPECT_EQ(devices()[0].fingerprint, kPhoneB);

    auto adopted = logs.with_message("device re-paired, index adopted");
    ASSERT_THAT(adopted, SizeIs(1));
    EXPECT_EQ(testing::LogCapture::field(adopted[0], "replaced"), "\"" + kPhoneA + "\"");
    EXPECT_EQ(testing::LogCapture::field(adopted[0], "entries"), "1");
    auto entries = state->index.with([&](IndexStore& s) {
        // Phone B now owns the entry that was stored for phone A. If the read fails, the empty
        // list makes the comparison below fail.
        auto e = index_entries(s, kPhoneB);
        return e ? (*e)->entries() : std::vector<IndexEntry>{};
    });
    EXPECT_EQ(entries, std::vector<IndexEntry>{stored});
}

TEST_F(PairTest, ANewPhoneAdoptsTheOrphanedIndexOfItsFolder) {
    // An index key that no paired device has, as it remains when a phone is removed. It has 43
    // characters, like the fingerprints built in the test of the request bodies.
    const std::string orphan(43, 'O');
    IndexEntry stored{.name = "IMG_1.jpg",
                      .size = 5,
                      .hash = "h1",
                      .stored_path = dir / "target" / "Pixel" / "2024" / "IMG_1.jpg"};
    // The stored path lies in the folder "Pixel". That is the link to the new phone, which pairs
    // under this name but with a different fingerprint.
    ASSERT_TRUE(
        state->index.with([&](IndexStore& s) { return set_index_entries(s, orphan, {stored}); }));

    ASSERT_EQ(pair(kPhoneA, pair_body(offer(), "Pixel")).status, 200);
    auto adopted = logs.with_message("orphaned index of a removed device adopted");
    ASSERT_THAT(adopted, SizeIs(1));
    EXPECT_EQ(testing::LogCapture::field(adopted[0], "entries"), "1");
    EXPECT_EQ(testing::LogCapture::field(adopted[0], "device"), "\"Pixel\"");
}

TEST_F(PairTest, RequestBodyForms) {
    const struct {
        std::string_view name;
        std::string body;  // "$" stands for a fresh token
        std::uint16_t status;
        // Compared for refused bodies only, and only as a beginning, since positions and details
        // may follow; it is empty where the request succeeds.
        std::string_view message_start;
    } cases[] = {
        {"unknown key", R"({"v":1,"token":"$","device_name":"A","extra":[1]})", 200, ""},
        {"array of three", R"([1,"$","B"])", 200, ""},
        {"array of four", R"([1,"$","C","ask"])", 200, ""},
        {"ask as an object",
         R"({"v":1,"token":"$","device_name":"D","on_name_conflict":{"ask":null}})", 200, ""},
        {"token twice", R"({"v":1,"token":"$","token":"$","device_name":"E"})", 400,
         "Ungültiges JSON: duplicate field `token` at line 1 column"},
        {"no device_name", R"({"v":1,"token":"$"})", 400,
         "Ungültiges JSON: missing field `device_name`"},
        {"array of two", R"([1,"$"])", 400, "Ungültiges JSON: invalid length 2"},
        {"array of five", R"([1,"$","F","ask",0])", 400, "Ungültiges JSON: "},
        {"conflict in capitals",
         R"({"v":1,"token":"$","device_name":"G","on_name_conflict":"Ask"})", 400,
         "Ungültiges JSON: unknown variant `Ask`"},
        {"negative v", R"({"v":-1,"token":"$","device_name":"H"})", 400, "Ungültiges JSON: "},
        {"v too large", R"({"v":4294967296,"token":"$","device_name":"I"})", 400,
         "Ungültiges JSON: "},
        {"fractional v", R"({"v":1.5,"token":"$","device_name":"J"})", 400, "Ungültiges JSON: "},
        {"trailing text", R"({"v":1,"token":"$","device_name":"K"} x)", 400, "Ungültiges JSON: "},
        {"not JSON", "v=1", 400, "Ungültiges JSON: "},
        {"lone low surrogate", R"({"v":1,"token":"$","device_name":"L\uDC00"})", 400,
         "Ungültiges JSON: lone leading surrogate in hex escape at line 1 column"},
    };
    int phone = 0;
    for (const auto& c : cases) {
        std::string body = c.body;
        // A fresh token for each case, because a successful case uses up its own and a refused one
        // leaves it pending.
        const std::string token = offer();
        // Searches from the start after each replacement, so a body with two placeholders gets the
        // same token twice. The loop ends only because a token contains no "$".
        for (auto at = body.find('$'); at != std::string::npos; at = body.find('$')) {
            body.replace(at, 1, token);
        }
        // 42 letters plus a running one give each case a fingerprint of its own; a repeated one
        // would be known already and would be answered from the device list.
        const std::string fingerprint = std::string(42, 'P') + static_cast<char>('a' + phone++);
        Response r = pair(fingerprint, body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (c.status == 400) {
            const std::string prefix =
                R"({"error":"bad_request","message":")" + std::string(c.message_start);
            EXPECT_EQ(r.body.rfind(prefix, 0), 0u) << c.name << ": " << r.body;
        }
    }
}

TEST_F(PairTest, AnUnsavedDeviceListAnswersInternalButThePhoneCountsAsPaired) {
    auto events = state->status.subscribe_events();
    // A folder with content at the path of the temporary file makes saving the device list fail.
    std::filesystem::create_directories(dir / "data" / "paired_devices.json.tmp" / "x");
    const std::string body = pair_body(offer(), "Pixel");
    Response r = pair(kPhoneA, body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.rfind(R"({"error":"internal","message":"Geräteliste nicht speicherbar: )", 0),
              0u)
        << r.body;
    // No success may be announced for a pairing that was not saved, neither in the log nor as an
    // event.
    EXPECT_THAT(logs.with_message("device paired"), IsEmpty());
    EXPECT_FALSE(events.try_recv().has_value());

    // The phone is already in the list in memory, so the repeated request succeeds although its
    // token is used and the file still cannot be written.
    r = pair(kPhoneA, body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"device_name":"Pixel","server_name":"Büro-PC"})");
}

TEST_F(PairTest, AFailedIndexMergeAnswersInternalAndIsNotRetried) {
    ASSERT_EQ(pair(kPhoneA, pair_body(offer(), "Pixel")).status, 200);
    // The index of phone A is not valid JSON, so its entries cannot be handed to the phone that
    // takes over the name.
    testing::write_file(dir / "data" / "index" / (kPhoneA + ".json"), "{ kaputt");
    const std::string body = pair_body(offer(), "Pixel");

    // Phone B uses the same name without a conflict preference, which replaces phone A at once and
    // leads straight into the merge of the two indexes.
    Response r = pair(kPhoneB, body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.rfind(R"({"error":"internal","message":"Index nicht übernehmbar: )", 0), 0u)
        << r.body;
    EXPECT_THAT(logs.with_message("device paired"), SizeIs(1));  // phone A's only

    // The device list already contains phone B, so this is answered as a known phone: the merge is
    // not tried again, and no second pairing is logged.
    r = pair(kPhoneB, body);
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(logs.with_message("device paired"), SizeIs(1));
}

}  // namespace
}  // namespace marvolin::server
