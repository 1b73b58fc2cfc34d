/*
 * Pairs test phones with the real service handlers over TLS and checks the outcome on both sides:
 * the reply the phone gets, and the tokens and devices in the service's state. Each test takes a
 * fresh offer, turns it into a link or bare JSON and passes it to pair_with_code. Whether the
 * token is still pending afterwards tells if the service accepted it. The last test needs no
 * server, since its codes fail before a connection is made.
 */
#include "phone_pairing.hpp"

#include <gtest/gtest.h>

#include "service/core_state.hpp"
#include "service/pairing_offer.hpp"
#include "testing/service.hpp"
#include "testing/tls_server.hpp"

namespace marvolin::phone {
namespace {

// The receiving service behind a loopback TLS server. The test server has an
// identity of its own, so the offers here carry its fingerprint.
class PhonePairingTest : public ::testing::Test, public testing::ServiceFixture {
protected:
    PhonePairingTest() : ServiceFixture({.paired_phones = false}) {}

    void SetUp() override {
        ASSERT_TRUE(generate_client_certificate(files, "Testphone"));
        // Requests go to the fixture's router. The server is a member of this class and so is
        // destroyed before the ServiceFixture base that holds the router.
        tls = std::make_unique<testing::TestTlsServer>(
            [this](server::Request r) { return router->handle(std::move(r)); });
    }

    // The handlers' file jobs complete on the test server's threads: they must all be done
    // before that server goes.
    void TearDown() override { runtime.stop(); }

    PairingPayload offer() {
        // Registers the token in the service's state, so every call gives a code that can be
        // redeemed; only the fingerprint and address are then replaced.
        PairingPayload payload = service::start_pairing(*state, tls->port(), {});
        payload.fp = tls->fingerprint();
        payload.hints = {"127.0.0.1:" + std::to_string(tls->port())};
        return payload;
    }

    // Looks the token up by the service's own clock.
    bool token_pending(const std::string& token) {
        return state->pairing.with([&](PairingTokens& t) {
            return peek_pairing_token(t, token, state->clock->monotonic_now());
        });
    }

    ClientCertificate files{dir / "phone.pem", dir / "phone.key"};
    std::unique_ptr<testing::TestTlsServer> tls;
};

TEST_F(PhonePairingTest, PairsFromTheLinkThroughItsAddressHint) {
    int phone = 0;
    for (auto version : {HttpVersion::http1_1, HttpVersion::http2}) {
        const std::string name = "Testphone " + std::to_string(++phone);
        // Each round is a phone of its own, with its own key and name, which is why two devices
        // are expected at the end.
        ClientCertificate own{dir / (name + ".pem"), dir / (name + ".key")};
        ASSERT_TRUE(generate_client_certificate(own, name));
        const PairingPayload payload = offer();
        // Port 0 sends pair_with_code to the hint, which must also fill in the empty host.
        ClientOptions base{"", 0, own, "", version};
        auto outcome = pair_with_code(pairing_link(payload), base, name);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->response.status, 200);
        EXPECT_EQ(outcome->response.body,
                  R"({"device_name":")" + name + R"(","server_name":"Büro-PC"})");
        EXPECT_EQ(outcome->options.server_fingerprint, tls->fingerprint());
        EXPECT_EQ(outcome->options.port, tls->port());
        // A successful pairing uses the token up.
        EXPECT_FALSE(token_pending(payload.token));
    }
    EXPECT_EQ(state->devices.with([](DeviceStore& s) { return s.devices.size(); }), 2u);
}

TEST_F(PhonePairingTest, TakesTheBarePayloadAndAnExplicitAddress) {
    const PairingPayload payload = offer();
    // With a port given here, the hint in the payload is not used.
    ClientOptions base{"127.0.0.1", tls->port(), files, "", HttpVersion::http2};
    auto outcome = pair_with_code(pairing_payload_json(payload), base, "Testphone", "ask");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->response.status, 200);
}

TEST_F(PhonePairingTest, AServerWithAnotherCertificateNeverSeesTheToken) {
    PairingPayload payload = offer();
    payload.fp = state->identity.fingerprint;  // not the certificate the server presents
    ClientOptions base{"", 0, files, "", HttpVersion::http2};
    auto outcome = pair_with_code(pairing_link(payload), base, "Testphone");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "the server's certificate does not match the pinned fingerprint");
    // The token survives the refusal, so the right server could still redeem it.
    EXPECT_TRUE(token_pending(payload.token));
}

TEST(PairingCode, RefusesWhatIsNoPairingCode) {
    EXPECT_FALSE(read_pairing_code("https://marvolin.app/pair"));
    // Valid JSON that starts with a brace, but without the other fields of a payload.
    EXPECT_FALSE(read_pairing_code("{\"v\":1}"));
    ClientOptions base;
    // Complete except for the hints, so the link can be read and the failure comes from the
    // address step, as base has no port either.
    PairingPayload no_hints{1, "PC", std::string(43, 'F'), std::string(22, 'T'), {}};
    auto outcome = pair_with_code(pairing_link(no_hints), base, "Testphone");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "the pairing code names no usable address");
}

}  // namespace
}  // namespace marvolin::phone
