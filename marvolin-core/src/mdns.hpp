// DNS-SD advertisement: phones find the running service on the local network as an instance of
// "_kolvanta._tcp.local." named by the server name, with the PC's IPv4 addresses, the bound port
// and the certificate fingerprint in its TXT record.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "platform/mdns_responder.hpp"
#include "platform/network_interfaces.hpp"
#include "support/error.hpp"

namespace marvolin {

inline constexpr std::string_view kMdnsServiceType = "_kolvanta._tcp.local.";

using Ipv4List = std::vector<boost::asio::ip::address_v4>;

// The running advertisement. Dropping it withdraws the record.
class MdnsAdvertisement {
public:
    MdnsAdvertisement(std::unique_ptr<MdnsResponder> responder, std::string full_name,
                      std::string server_name, std::string fingerprint, Ipv4List addresses,
                      std::uint16_t port);
    ~MdnsAdvertisement();
    MdnsAdvertisement(MdnsAdvertisement&&) noexcept = default;
    MdnsAdvertisement& operator=(MdnsAdvertisement&& other) noexcept;

    const std::string& full_name() const { return full_name_; }
    const std::string& server_name() const { return server_name_; }
    const std::string& fingerprint() const { return fingerprint_; }
    const Ipv4List& addresses() const { return addresses_; }
    std::uint16_t port() const { return port_; }

private:
    friend Result<bool, MdnsError> mdns_reannounce(MdnsAdvertisement&,
                                                   std::span<const boost::asio::ip::address_v4>);
    // Withdraws the record (waiting up to 500 ms) and lets the responder shut down. Idempotent.
    void stop();

    std::unique_ptr<MdnsResponder> responder_;  // null once stopped
    std::string full_name_;
    std::string server_name_;
    std::string fingerprint_;
    Ipv4List addresses_;
    std::uint16_t port_ = 0;
};

// Starts a responder and publishes the record for SERVER_NAME on PORT with the PC's addresses.
// On failure nothing stays running.
Result<MdnsAdvertisement, MdnsError> mdns_announce(std::string_view server_name,
                                                   std::string_view fingerprint,
                                                   std::uint16_t port);

// Renews the record when the PC's addresses changed to a different, non-empty list: yes when
// renewed, no when there was nothing to do. On error the old list is kept, so the next call
// tries again. May block up to 500 ms waiting for the responder.
Result<bool, MdnsError> mdns_reannounce(MdnsAdvertisement& advertisement);
// The same with the new address list given.
Result<bool, MdnsError> mdns_reannounce(MdnsAdvertisement& advertisement,
                                        std::span<const boost::asio::ip::address_v4> addresses);

// The record: host "<label>.local.", TXT "v"="1" and "fp"=FINGERPRINT, and the given addresses,
// or automatic addressing when there are none.
Result<MdnsServiceRecord, MdnsError> mdns_service_info(
    std::string_view server_name, std::string_view fingerprint, std::uint16_t port,
    std::span<const boost::asio::ip::address_v4> addresses);

// "kolvanta-" and the server name reduced to lower-case ASCII letters, digits and single "-";
// "kolvanta" when nothing is left.
std::string mdns_instance_label(std::string_view server_name);

// IPv4 addresses that are neither loopback nor link-local: real adapters first, then in
// numeric order, without repeats.
Ipv4List local_addresses(std::span<const InterfaceAddress> interfaces);
// The same over the platform's interface list; empty when it cannot be read.
Ipv4List local_addresses();

// "[10.0.0.5, 192.168.1.20]"
std::string address_list_text(std::span<const boost::asio::ip::address_v4> addresses);

}  // namespace marvolin
