/*
 * Takes pairing from payload to token: the JSON text, the link that carries it, the address hints,
 * the QR image and the one-time tokens. The payload tests share one sample, which is serialised,
 * wrapped in a link or drawn as a QR code, then read back by payload_from_link or an outside
 * decoder. The token tests pass the time in as an argument, so none of them sleeps. The QR round
 * trip calls rsvg-convert and zbarimg through the shell and fails where they are not installed.
 */
#include "pairing.hpp"

#include <cstdio>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace marvolin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kFp = "q0bVwzLhG2yWc8mQn5t4Rk1pX7sJf3eA9uHdLo6iZyB";

// The ü puts non-ASCII text through the serialiser, and two hints make it write a separator
// between array elements.
PairingPayload sample_payload() {
    return PairingPayload{
        .v = 1,
        .name = "Büro-PC",
        .fp = kFp,
        .token = "AAECAwQFBgcICQoLDA0ODw",
        .hints = {"192.168.1.20:8737", "10.8.0.2:8737"},
    };
}

TEST(PairingPayload, JsonIsCompactInFieldOrderWithUtf8Text) {
    EXPECT_EQ(pairing_payload_json(sample_payload()),
              "{\"v\":1,\"name\":\"B\xc3\xbcro-PC\",\"fp\":\"" + kFp +
                  "\",\"token\":\"AAECAwQFBgcICQoLDA0ODw\","
                  "\"hints\":[\"192.168.1.20:8737\",\"10.8.0.2:8737\"]}");

    // An empty list is still written as [], and the brace right behind it shows that hints is the
    // last field.
    PairingPayload no_hints = sample_payload();
    no_hints.hints.clear();
    EXPECT_NE(pairing_payload_json(no_hints).find("\"hints\":[]}"), std::string::npos);
}

TEST(PairingPayload, LinkCarriesThePayloadAsUnpaddedBase64urlFragment) {
    const PairingPayload payload = sample_payload();
    const std::string link = pairing_link(payload);
    const std::string prefix = std::string(kPairingPageAddress) + "#";
    // rfind with position 0 tries only the start, so it tests for a prefix. It is an ASSERT
    // because substr below throws when the link is shorter than the prefix.
    ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
    // The character class leaves out the padding sign as well as + and /, and it needs at least
    // one character.
    EXPECT_TRUE(std::regex_match(link.substr(prefix.size()), std::regex("[A-Za-z0-9_-]+"))) << link;
    EXPECT_EQ(kPairingPageAddress.rfind("https://", 0), 0u);
    EXPECT_TRUE(kPairingPageAddress.ends_with("/pair"));

    // After the round trip come two failures: a link with no fragment, and the right prefix
    // followed by a * that base64url does not have. Both give nullopt, not an exception.
    EXPECT_EQ(payload_from_link(link), payload);
    EXPECT_EQ(payload_from_link("https://example.invalid/pair"), std::nullopt);
    EXPECT_EQ(payload_from_link(prefix + "not*base64"), std::nullopt);
}

// make_address throws on malformed text, so a typo in a table fails its test at once.
InterfaceAddress entry(std::string name, std::string_view address) {
    return InterfaceAddress{std::move(name), boost::asio::ip::make_address(address)};
}

TEST(AddressHints, RealAdaptersFirstThenByteOrderWithoutRepeats) {
    const std::vector<InterfaceAddress> interfaces = {
        entry("lo", "127.0.0.1"),
        entry("lo", "::1"),
        entry("Tailscale", "100.64.0.7"),
        entry("Wi-Fi", "192.168.1.20"),
        entry("Wi-Fi", "fe80::1c2d:3e4f:5a6b:7c8d"),
        entry("Ethernet", "192.168.1.100"),
        entry("Ethernet", "169.254.10.20"),
        entry("Ethernet 2", "10.0.0.5"),
        entry("USB-Ethernet", "10.0.0.5"),
        entry("vEthernet (WSL)", "172.28.0.1"),
    };
    EXPECT_THAT(address_hints(interfaces, 8737),
                ElementsAre("10.0.0.5:8737", "192.168.1.100:8737", "192.168.1.20:8737",
                            "100.64.0.7:8737", "172.28.0.1:8737"));
}

TEST(AddressHints, OnlyVirtualAdaptersStillGiveHints) {
    const std::vector<InterfaceAddress> interfaces = {
        entry("vEthernet (Default Switch)", "172.20.0.1"),
        entry("Firmen-VPN", "10.5.0.2"),
    };
    // Virtual adapters are ranked behind real ones, not dropped, and are sorted among themselves
    // in the same way.
    EXPECT_THAT(address_hints(interfaces, 40123),
                ElementsAre("10.5.0.2:40123", "172.20.0.1:40123"));
}

TEST(AddressHints, NoUsableAddressGivesNoHints) {
    EXPECT_THAT(address_hints(std::vector<InterfaceAddress>{}, 8737), IsEmpty());
    // Even a global IPv6 address gives no hint.
    const std::vector<InterfaceAddress> ipv6_and_loopback = {
        entry("Ethernet", "2001:db8::5"),
        entry("lo", "127.0.0.1"),
        entry("Ethernet", "169.254.1.1"),
    };
    EXPECT_THAT(address_hints(ipv6_and_loopback, 8737), IsEmpty());
}

TEST(AddressHints, PlatformListNeverHintsLoopback) {
    // This overload reads the machine's own interfaces, so only properties of each hint can be
    // checked. With no network the list may be empty and the loop checks nothing.
    for (const auto& hint : address_hints(8737)) {
        EXPECT_FALSE(hint.starts_with("127.")) << hint;
        EXPECT_TRUE(hint.ends_with(":8737")) << hint;
    }
}

// Returns standard output only and drops the exit status. If the pipe cannot be opened the result
// is empty, which fails the caller's comparison.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

TEST(PairingQr, SvgDecodesBackToTheLink) {
    const PairingPayload payload = sample_payload();
    auto svg = pairing_qr_svg(payload);
    ASSERT_TRUE(svg.has_value()) << svg.error().message;

    EXPECT_EQ(svg->rfind("<?xml version=\"1.0\"", 0), 0u);
    EXPECT_NE(svg->find("standalone=\"yes\""), std::string::npos);
    std::smatch m;
    // The matches point into *svg, so the string must outlive m. The ASSERT keeps stoi from
    // throwing on an empty group.
    ASSERT_TRUE(std::regex_search(
        *svg, m,
        std::regex(
            R"re(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="(\d+)" )re"
            R"re(height="(\d+)" viewBox="0 0 (\d+) (\d+)" shape-rendering="crispEdges">)re")));
    const int width = std::stoi(m[1]);
    // Width, height and both viewBox sizes must agree, so the image is square and one unit is one
    // pixel.
    EXPECT_GE(width, 320);
    EXPECT_EQ(m[2], m[1]);
    EXPECT_EQ(m[3], m[1]);
    EXPECT_EQ(m[4], m[1]);
    EXPECT_NE(svg->find(R"(fill="#ffffff")"), std::string::npos);
    EXPECT_NE(svg->find(R"(<path fill="#111111" d="M)"), std::string::npos);

    testing::TempDir dir;
    testing::write_file(dir / "code.svg", *svg);
    const std::string svg_path = (dir / "code.svg").string();
    const std::string png_path = (dir / "code.png").string();
    // The ASSERT stops the test before zbarimg looks for a PNG that was never written.
    ASSERT_EQ(std::system(("rsvg-convert -o '" + png_path + "' '" + svg_path + "'").c_str()), 0);
    // zbarimg ends the decoded text with a newline, hence the one added to the link.
    EXPECT_EQ(run("zbarimg --raw -q '" + png_path + "'"), pairing_link(payload) + "\n");
}

TEST(PairingQr, TooLongForAnyVersionIsTheEncodersError) {
    PairingPayload payload = sample_payload();
    // The largest QR code holds 2953 bytes. The name alone exceeds that, before base64 adds
    // another third.
    payload.name = std::string(4000, 'x');
    auto svg = pairing_qr_svg(payload);
    ASSERT_FALSE(svg.has_value());
    EXPECT_EQ(svg.error().message, "data too long");
}

TEST(PairingTokens, ValidForLessThanTheLifetime) {
    const MonotonicInstant t0{std::chrono::hours(1)};
    PairingTokens tokens;
    const std::string token = new_pairing_token(tokens, t0);
    // 22 base64url characters without padding are the length of 16 bytes.
    EXPECT_EQ(token.size(), 22u);
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{22}")));

    EXPECT_TRUE(peek_pairing_token(tokens, token, t0 + std::chrono::seconds(599)));
    // The lifetime is half open: second 599 is inside, second 600 is not. This failed peek also
    // removes the token, which the next line relies on.
    EXPECT_FALSE(peek_pairing_token(tokens, token, t0 + std::chrono::seconds(600)));
    EXPECT_THAT(tokens.pending, IsEmpty());  // the expired token went
}

TEST(PairingTokens, CheckConsumesPeekDoesNot) {
    const MonotonicInstant t0{std::chrono::hours(1)};
    PairingTokens tokens;
    const std::string token = new_pairing_token(tokens, t0);

    // A wrong token, one character short or one too long, must not use up the pending one; the
    // peeks that follow show it is still there.
    EXPECT_FALSE(check_pairing_token(tokens, token.substr(1), t0));
    EXPECT_FALSE(check_pairing_token(tokens, token + "A", t0));
    EXPECT_TRUE(peek_pairing_token(tokens, token, t0));
    EXPECT_TRUE(peek_pairing_token(tokens, token, t0));
    EXPECT_TRUE(check_pairing_token(tokens, token, t0 + std::chrono::seconds(599)));
    // Same instant as the successful check, so the token is refused because it was consumed, not
    // because it expired.
    EXPECT_FALSE(check_pairing_token(tokens, token, t0 + std::chrono::seconds(599)));
}

TEST(PairingTokens, NewTokenReplacesTheOldOne) {
    const MonotonicInstant t0{std::chrono::hours(1)};
    PairingTokens tokens;
    const std::string first = new_pairing_token(tokens, t0);
    // Made at the same instant as the first, so expiry cannot explain why the first stops working.
    const std::string second = new_pairing_token(tokens, t0);
    EXPECT_NE(first, second);
    EXPECT_EQ(tokens.pending.size(), 1u);
    EXPECT_FALSE(peek_pairing_token(tokens, first, t0));
    EXPECT_TRUE(peek_pairing_token(tokens, second, t0));
}

}  // namespace
}  // namespace marvolin
