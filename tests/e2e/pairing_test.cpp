// Pairing, server information and the manifest against the real service process.
#include <gtest/gtest.h>

#include "pairing.hpp"
#include "phone_pairing.hpp"
#include "service_test_fixture.hpp"

namespace marvolin::e2e {
namespace {

namespace fs = std::filesystem;
using phone::pair_with_code;
using phone::read_pairing_code;

// Adds nothing to ServiceTest; the separate name lets the instantiation at the end of the file
// apply to these tests alone.
class PairingTest : public ServiceTest {};

// The steps build on each other: the stranger must be tried before pairing, and the second phone
// after it, once the token is spent.
TEST_P(PairingTest, PairsFromTheFreshServiceThenReadsInfoAndAnEmptyManifest) {
    auto payload = read_pairing_code(service->pairing_link());
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(payload->v, 1u);
    EXPECT_EQ(payload->name, kServerName);
    EXPECT_EQ(payload->fp, service->fingerprint());
    EXPECT_EQ(payload->token.size(), 22u);

    // Before pairing, the service knows the certificate but not the phone.
    ClientOptions pinned = unpinned(certificate);
    pinned.server_fingerprint = payload->fp;
    PhoneClient stranger(pinned);
    // A 403 is still a complete reply, so must() lets it through and the status is checked here.
    auto refused = must(stranger.send({"GET", "/info", {}, {}}));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(json_body(refused).at("error"), "not_paired");

    auto paired = pair_with_code(service->pairing_link(), unpinned(certificate), "Pixel 8");
    ASSERT_TRUE(paired) << paired.error();
    EXPECT_EQ(paired->response.status, 200);
    EXPECT_EQ(paired->response.body, R"({"device_name":"Pixel 8","server_name":"E2E PC"})");
    // Guards against a silent fallback to the other HTTP version, which would leave this one
    // untested.
    EXPECT_EQ(paired->response.version, GetParam());
    // Reads the service's own file while it runs: the device must be on disk by the time the
    // pairing reply arrives.
    auto devices = nlohmann::json::parse(testing::read_file(data() / "paired_devices.json"));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].at("display_name"), "Pixel 8");

    // Uses the options that pairing returned, so the requests below also show that these are
    // enough to be recognised.
    PhoneClient phone(paired->options);
    auto info = must(phone.send({"GET", "/info", {}, {}}));
    ASSERT_EQ(info.status, 200) << info.body;
    EXPECT_EQ(info.header("content-type"), "application/json");
    auto reply = json_body(info);
    EXPECT_EQ(reply.at("v"), 1);
    EXPECT_EQ(reply.at("min_client_protocol"), 1);
    EXPECT_EQ(reply.at("server_name"), kServerName);
    // Each phone's files go to a folder under the target directory named after the phone;
    // comparing as paths avoids depending on how the text is spelled.
    EXPECT_EQ(fs::path(reply.at("stored_at").get<std::string>()), target() / "Pixel 8");
    EXPECT_GT(reply.at("free_space_bytes").get<std::uint64_t>(), 0u);
    EXPECT_TRUE(reply.contains("app_version"));

    auto manifest = must(phone.send({"GET", "/manifest", {}, {}}));
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.header("content-type"), "application/x-ndjson; charset=utf-8");
    // An empty manifest is a success with a count of 0. With one JSON value per line, no entries
    // means no body at all.
    EXPECT_EQ(manifest.header("x-manifest-count"), "0");
    EXPECT_EQ(manifest.body, "");

    // The token was used up: another phone cannot pair with the same link.
    phone::ClientCertificate other{dir / "other.pem", dir / "other.key"};
    ASSERT_TRUE(phone::generate_client_certificate(other, "other phone"));
    auto second = pair_with_code(service->pairing_link(), unpinned(other), "Tab");
    // An error here would mean that no reply came; a refusal by the service counts as a reply and
    // shows in the status.
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->response.status, 403);
    EXPECT_EQ(json_body(second->response).at("error"), "bad_token");
}

TEST_P(PairingTest, ALinkNamingAnotherServerIsRefusedBeforeTheTokenLeavesThePhone) {
    auto payload = read_pairing_code(service->pairing_link());
    ASSERT_TRUE(payload) << payload.error();
    PairingPayload forged = *payload;
    // Everything else in the payload stays genuine, so only the certificate check can stop this
    // attempt.
    forged.fp = std::string(43, 'A');
    auto refused = pair_with_code(pairing_link(forged), unpinned(certificate), "Pixel 8");
    ASSERT_FALSE(refused);
    // The phone's side raises this error itself, so there is no HTTP status to look at.
    EXPECT_EQ(refused.error(), "the server's certificate does not match the pinned fingerprint");
    EXPECT_FALSE(fs::exists(data() / "paired_devices.json"));

    // The token never reached the service, so the genuine link still pairs.
    auto paired = pair_with_code(service->pairing_link(), unpinned(certificate), "Pixel 8");
    ASSERT_TRUE(paired) << paired.error();
    EXPECT_EQ(paired->response.status, 200);
}

TEST_P(PairingTest, APairingOutlivesARestartButTheOldLinkDoesNot) {
    ClientOptions phone_options = pair_phone();
    // Link and fingerprint are copied out now, because after the restart the service reports its
    // new values.
    std::string old_link = service->pairing_link();
    std::string fingerprint = service->fingerprint();
    // stop() is true only for a normal exit with code 0, so a crash on shutdown fails the test
    // here.
    ASSERT_TRUE(service->stop());
    // A fatal assertion inside a helper ends just the helper; the macro ends this test too.
    ASSERT_NO_FATAL_FAILURE(start_service());
    EXPECT_EQ(service->fingerprint(), fingerprint);

    // Same identity and device list: the pinned phone goes on without pairing again.
    phone_options.port = service->port();
    PhoneClient phone(phone_options);
    auto info = must(phone.send({"GET", "/info", {}, {}}));
    EXPECT_EQ(info.status, 200) << info.body;

    // Tokens live in memory only: the link shown before the restart is refused, the new one
    // pairs a second phone.
    phone::ClientCertificate other{dir / "other.pem", dir / "other.key"};
    ASSERT_TRUE(phone::generate_client_certificate(other, "other phone"));
    auto stale = pair_with_code(old_link, unpinned(other), "Tab");
    ASSERT_TRUE(stale) << stale.error();
    EXPECT_EQ(stale->response.status, 403);
    EXPECT_EQ(json_body(stale->response).at("error"), "bad_token");
    // Same certificate and name as the attempt just refused, so a bad token must not lock a phone
    // out.
    auto fresh = pair_with_code(service->pairing_link(), unpinned(other), "Tab");
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(fresh->response.status, 200) << fresh->response.body;
}

// Runs each test above once per HTTP version, which the tests read through GetParam().
INSTANTIATE_TEST_SUITE_P(BothVersions, PairingTest,
                         ::testing::Values(HttpVersion::http1_1, HttpVersion::http2), version_name);

}  // namespace
}  // namespace marvolin::e2e
