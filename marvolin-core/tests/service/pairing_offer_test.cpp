/*
 * Starts a pairing on a freshly opened state and follows the token from the returned payload into
 * the list of pending tokens. Name and fingerprint come from the state, while the port and the
 * network interfaces are passed in, so the result does not depend on the machine. Clearing the
 * tokens must then leave the list empty.
 */
#include "service/pairing_offer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/core_state.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::service {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

InterfaceAddress entry(std::string name, std::string_view address) {
    return InterfaceAddress{std::move(name), boost::asio::ip::make_address(address)};
}

TEST(StartPairing, PayloadCarriesServerNameFingerprintTokenAndHints) {
    marvolin::testing::TempDir dir;
    auto clock = std::make_shared<FakeClock>();
    auto state = open_core_state(dir / "data", Config{dir / "target", "Büro-PC"}, clock);
    ASSERT_TRUE(state) << state.error().text;
    const std::vector<InterfaceAddress> interfaces = {entry("Ethernet", "192.168.1.20")};

    const PairingPayload payload = start_pairing(**state, 40123, interfaces);
    EXPECT_EQ(payload.v, 1u);
    EXPECT_EQ(payload.name, "Büro-PC");
    EXPECT_EQ(payload.fp, (*state)->identity.fingerprint);
    EXPECT_EQ(payload.fp.size(), 43u);
    // The hint joins the interface's address with the port argument; the interface name does not
    // appear in it.
    EXPECT_THAT(payload.hints, ElementsAre("192.168.1.20:40123"));
    (*state)->pairing.with([&](PairingTokens& tokens) {
        ASSERT_EQ(tokens.pending.size(), 1u);
        EXPECT_EQ(tokens.pending[0].token, payload.token);
        // The token is stamped with monotonic time. The test never advances the fake clock, so the
        // time read here must equal the stamp.
        EXPECT_EQ(tokens.pending[0].created, clock->monotonic_now());
    });

    clear_pairing_tokens(**state);
    (*state)->pairing.with([](PairingTokens& tokens) { EXPECT_THAT(tokens.pending, IsEmpty()); });
}

}  // namespace
}  // namespace marvolin::service
