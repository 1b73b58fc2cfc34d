/*
 * Checks how a service record is put together and which addresses go into it, using plain data and
 * no network. A server name becomes a host label and an escaped full name, and interface lists are
 * reduced to an ordered IPv4 list. The reannounce tests build an advertisement with a null
 * responder, so they can only reach the decisions made before one is needed.
 */
#include "mdns.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/log_capture.hpp"

namespace marvolin {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::make_address;
using boost::asio::ip::make_address_v4;
using ::testing::UnorderedElementsAre;

const std::string kFingerprint(43, 'Q');

// Lists compare element by element, so order counts in the expectations built with this. A text
// that is no IPv4 address throws and fails the test.
Ipv4List v4s(std::initializer_list<const char*> texts) {
    Ipv4List out;
    for (const char* t : texts) {
        out.push_back(make_address_v4(t));
    }
    return out;
}

// A run of characters other than ASCII letters and digits becomes one dash, and dashes at the ends
// are dropped: in Büro--PC! the umlaut and the two dashes each give one, the final mark none. If
// nothing is left, the prefix stands alone without a dash.
TEST(MdnsInstanceLabel, MapsToLowerCaseAsciiWithSingleDashes) {
    const std::pair<std::string, std::string> cases[] = {
        {"Wohnzimmer PC", "kolvanta-wohnzimmer-pc"},
        {"Büro--PC!", "kolvanta-b-ro-pc"},
        {"--Ärger__", "kolvanta-rger"},
        {"ÄÖÜ !?", "kolvanta"},
        {"", "kolvanta"},
        {"Desk.Top 2", "kolvanta-desk-top-2"},
    };
    for (const auto& [name, label] : cases) {
        EXPECT_EQ(mdns_instance_label(name), label) << name;
    }
}

TEST(MdnsServiceInfo, RecordCarriesNameHostPortAddressesAndTwoTxtEntries) {
    const auto addresses = v4s({"10.0.0.5", "192.168.1.20"});
    auto record = mdns_service_info("Wohnzimmer PC", kFingerprint, 8737, addresses);
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(record->service_type, "_kolvanta._tcp.local.");
    EXPECT_EQ(record->instance_name, "Wohnzimmer PC");
    EXPECT_EQ(record->full_name, "Wohnzimmer PC._kolvanta._tcp.local.");
    EXPECT_EQ(record->host_name, "kolvanta-wohnzimmer-pc.local.");
    EXPECT_EQ(record->port, 8737);
    EXPECT_EQ(record->addresses, addresses);
    EXPECT_FALSE(record->automatic_addresses());
    EXPECT_THAT(record->txt,
                UnorderedElementsAre(MdnsTxtEntry{"v", "1"}, MdnsTxtEntry{"fp", kFingerprint}));
}

TEST(MdnsServiceInfo, NameWithoutAsciiLettersGetsBareHostLabelAndNoAddressesMeansAutomatic) {
    auto record = mdns_service_info("ÄÖÜ", kFingerprint, 1, {});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->host_name, "kolvanta.local.");
    EXPECT_TRUE(record->automatic_addresses());
}

// Dots separate the labels of a DNS name, so an unescaped one would split the instance name in
// two. The backslash is the escape character and has to be doubled itself.
TEST(MdnsServiceInfo, DotAndBackslashAreEscapedOnlyInTheFullName) {
    auto record = mdns_service_info(R"(Büro.PC\2)", kFingerprint, 1, {});
    ASSERT_TRUE(record);
    EXPECT_EQ(record->instance_name, R"(Büro.PC\2)");
    EXPECT_EQ(record->full_name, R"(Büro\.PC\\2._kolvanta._tcp.local.)");
}

// A TXT entry is sent as key=value behind a length of one byte, which allows 255 bytes in all. A
// value of 252 bytes with the key and the equals sign just fits. The key has to be non-empty ASCII
// without an equals sign, which would end it early.
TEST(MdnsServiceRecord, BuilderRefusesBadTxtEntries) {
    const std::vector<MdnsTxtEntry> bad[] = {
        {{"a=b", "1"}},
        {{"", "1"}},
        {{"schlüssel", "1"}},
        {{"fp", std::string(253, 'x')}},  // "fp=" and 253 bytes: 256
    };
    for (const auto& txt : bad) {
        EXPECT_FALSE(make_service_record(kMdnsServiceType, "n", "h.local.", {}, 1, txt))
            << txt[0].key;
    }
    const std::vector<MdnsTxtEntry> longest = {{"fp", std::string(252, 'x')}};
    EXPECT_TRUE(make_service_record(kMdnsServiceType, "n", "h.local.", {}, 1, longest));
}

TEST(LocalAddresses, RealAdaptersFirstThenNumericOrderWithoutRepeats) {
    const std::vector<MdnsInterfaceAddress> interfaces = {
        {"lo", make_address("127.0.0.1")},       {"lo", make_address("::1")},
        {"eth0", make_address("192.168.1.100")}, {"Docker0", make_address("172.17.0.1")},
        {"eth0", make_address("fe80::1")},       {"wlan0", make_address("192.168.1.20")},
        {"eth1", make_address("169.254.10.1")},  {"eth2", make_address("10.0.0.5")},
        {"eth3", make_address("192.168.1.20")},  {"tailscale0", make_address("100.64.0.1")},
        {"eth4", make_address("2001:db8::5")},
    };
    EXPECT_EQ(local_addresses(interfaces),
              v4s({"10.0.0.5", "192.168.1.20", "192.168.1.100", "100.64.0.1", "172.17.0.1"}));
}

TEST(LocalAddresses, OnlyLoopbackAndLinkLocalGiveNone) {
    const std::vector<MdnsInterfaceAddress> interfaces = {
        {"lo", make_address("127.0.0.1")},
        {"eth0", make_address("169.254.3.4")},
        {"eth0", make_address("fe80::1")},
    };
    EXPECT_TRUE(local_addresses(interfaces).empty());
}

TEST(AddressListText, ListNotation) {
    EXPECT_EQ(address_list_text(v4s({})), "[]");
    EXPECT_EQ(address_list_text(v4s({"10.0.0.5", "192.168.1.20"})), "[10.0.0.5, 192.168.1.20]");
}

// Without a responder: the cases that must not touch it at all.
TEST(MdnsReannounce, EmptyOrUnchangedListDoesNothing) {
    testing::LogCapture capture;
    MdnsAdvertisement advertisement(nullptr, "PC._kolvanta._tcp.local.", "PC", kFingerprint,
                                    v4s({"10.0.0.5", "192.168.1.20"}), 8737);

    // Comparing with false demands a successful result that holds false. EXPECT_FALSE would test
    // for an error instead, as the next test does.
    EXPECT_EQ(mdns_reannounce(advertisement, v4s({})), false);
    EXPECT_EQ(mdns_reannounce(advertisement, v4s({"10.0.0.5", "192.168.1.20"})), false);

    EXPECT_EQ(advertisement.addresses(), v4s({"10.0.0.5", "192.168.1.20"}));
    EXPECT_TRUE(capture.records().empty());
}

// A changed list does need the responder, and its absence is an error. Keeping the old list
// matters: had the new one been stored, a second call with it would count as unchanged and hide
// the failure.
TEST(MdnsReannounce, StoppedAdvertisementReportsErrorAndKeepsItsList) {
    MdnsAdvertisement advertisement(nullptr, "PC._kolvanta._tcp.local.", "PC", kFingerprint,
                                    v4s({"10.0.0.5"}), 8737);
    auto renewed = mdns_reannounce(advertisement, v4s({"10.0.0.6"}));
    EXPECT_FALSE(renewed);
    EXPECT_EQ(advertisement.addresses(), v4s({"10.0.0.5"}));
}

}  // namespace
}  // namespace marvolin
