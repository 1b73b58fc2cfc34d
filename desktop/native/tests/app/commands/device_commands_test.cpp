/*
 * Runs the commands for pairing, for paired devices and for missing files, first without a service
 * and then with one. The device file is written before start(), so that the service comes up with
 * those devices. Replies are compared as text or, for pairing, with the state of the running core.
 */
#include "app/commands/device_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "pairing.hpp"

namespace marvolin::desktop {
namespace {

using namespace testing;
using marvolin::testing::read_file;
using marvolin::testing::write_file;

// Pairing.

TEST_F(Commands, PairingWithoutAServiceIsRejected) {
    EXPECT_EQ(call("pairing_start"), reject(kNotRunning));
    EXPECT_EQ(call("pairing_stop"), reject(kNotRunning));
    // The line is logged although the call was rejected, so logging comes before the check for a
    // service.
    EXPECT_EQ(logged("pairing_start invoked"), 1u);
}

TEST_F(Commands, PairingStartOffersTheRunningServiceAndOnlyTheLatestTokenStays) {
    start();
    const std::string first = call("pairing_start");
    const std::string second = call("pairing_start");
    const auto reply = json::Json::parse(second);

    // The expected order is not alphabetical, so this also checks that the reply keeps its fields
    // in the order they were written.
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"svg", "pair_url", "payload_json", "server_name",
                                              "port", "hints", "fingerprint"}));
    EXPECT_EQ(reply["port"], running_port());
    EXPECT_EQ(reply["server_name"], "Test PC");
    EXPECT_EQ(reply["fingerprint"], running_core()->identity.fingerprint);
    EXPECT_NE(reply["svg"].get<std::string>().find("<svg"), std::string::npos);
    // The link and payload_json must carry the same data. The link is decoded and the result
    // written as JSON again, which has to give the same text.
    auto payload = payload_from_link(reply["pair_url"].get<std::string>());
    ASSERT_TRUE(payload);
    EXPECT_EQ(reply["payload_json"], pairing_payload_json(*payload));
    EXPECT_EQ(reply["hints"], payload->hints);

    const auto first_token =
        payload_from_link(json::Json::parse(first)["pair_url"].get<std::string>())->token;
    auto core_state = running_core();
    // The tokens are looked up at the time of the core's own clock rather than the test's.
    auto now = core_state->clock->monotonic_now();
    core_state->pairing.with([&](PairingTokens& t) {
        EXPECT_FALSE(peek_pairing_token(t, first_token, now));
        EXPECT_TRUE(peek_pairing_token(t, payload->token, now));
    });

    EXPECT_EQ(call("pairing_stop"), "null");
    // Stopping leaves no token pending, so the second one, still valid just before, is gone as
    // well.
    core_state->pairing.with([](PairingTokens& t) { EXPECT_TRUE(t.pending.empty()); });
}

// The hints key stays in the text when there are none, as [] rather than null, and the quotes in
// the name are escaped.
TEST_F(Commands, PairingPayloadJsonWritesAnEmptyHintListAsAnArray) {
    PairingPayload payload{1, "PC \"a\"", "fp", "tok", {}};
    EXPECT_EQ(pairing_payload_json(payload),
              R"({"v":1,"name":"PC \"a\"","fp":"fp","token":"tok","hints":[]})");
    payload.hints = {"10.0.0.2:8737", "192.168.1.4:8737"};
    EXPECT_EQ(pairing_payload_json(payload), R"({"v":1,"name":"PC \"a\"","fp":"fp","token":"tok",)"
                                             R"("hints":["10.0.0.2:8737","192.168.1.4:8737"]})");
}

// Devices.

TEST_F(Commands, RemoveDevice) {
    EXPECT_EQ(call("remove_device", {{"fingerprint", "aa"}}), reject(kNotRunning));
    EXPECT_EQ(shown(), DisplayStatus{DisplayStatus::Starting{}});

    write_devices(kOneDevice);
    start();
    // Puts back a status that an evaluation with a running service replaces, so that any change
    // seen afterwards shows that the command had the status evaluated again.
    auto stale = [&] {
        app->shown_status.with(
            [](DisplayStatus& s) { s = DisplayStatus{DisplayStatus::Starting{}}; });
    };
    stale();
    EXPECT_EQ(call("remove_device", {{"fingerprint", "zz"}}), "false");
    // The status was evaluated again all the same.
    ASSERT_TRUE(wait_until([&] { return shown() != DisplayStatus{DisplayStatus::Starting{}}; }));

    stale();
    EXPECT_EQ(call("remove_device", {{"fingerprint", "aa"}}), "true");
    // With its one device removed the service has none left, hence Unpaired. The test waits
    // because the status may change after the answer has arrived.
    ASSERT_TRUE(wait_for_shown(DisplayStatus{DisplayStatus::Unpaired{}}));
    EXPECT_EQ(read_file(dir / "data" / "paired_devices.json").find("\"aa\""), std::string::npos);
}

TEST_F(Commands, ListDevices) {
    // Without a service the list is empty rather than rejected, unlike remove_device and
    // missing_files.
    EXPECT_EQ(call("list_devices"), "[]");
    write_devices(kTwoDevices);
    start();
    // The second device has no last_seen, and the reply leaves the key out instead of writing
    // null.
    EXPECT_EQ(call("list_devices"),
              R"([{"fingerprint":"aa","display_name":"Pixel 8","folder_name":"Pixel 8",)"
              R"("paired_at":"2026-01-02T03:04:05Z","last_seen":"2026-02-01T00:00:00Z"},)"
              R"({"fingerprint":"bb","display_name":"iPhone","folder_name":"iPhone",)"
              R"("paired_at":"2026-01-03T00:00:00Z"}])");
}

TEST_F(Commands, MissingFiles) {
    EXPECT_EQ(call("missing_files", {{"forget", false}}), reject(kNotRunning));
    write_config(config());
    start();
    EXPECT_EQ(call("missing_files", {{"forget", false}}),
              R"({"missing":0,"forgotten":0,"unreachable":0})");
    // With nothing missing there is nothing to forget, so the counts stay zero with forget set
    // too.
    EXPECT_EQ(call("missing_files", {{"forget", true}}),
              R"({"missing":0,"forgotten":0,"unreachable":0})");
}

}  // namespace
}  // namespace marvolin::desktop
