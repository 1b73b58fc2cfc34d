// The PC's network interfaces as the platform lists them, for the pairing hints and the DNS-SD
// addresses.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "support/error.hpp"

namespace marvolin {

// One address of one interface: an interface with several addresses gives several entries.
struct InterfaceAddress {
    std::string name;  // the interface's name as the platform shows it
    boost::asio::ip::address address;

    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// VPN, hypervisor and container adapters, whose addresses phones can rarely reach: the name,
// lower-cased, holds one of their marks.
bool is_virtual_adapter(std::string_view interface_name);

// An IPv4 address a phone may reach, and whether it belongs to a virtual adapter.
struct ReachableIpv4 {
    bool virtual_adapter = false;
    boost::asio::ip::address_v4 address;
};

// The IPv4 addresses that are neither loopback nor link-local, in the list's order: what the
// pairing hints and the DNS-SD record offer, each sorting them its own way.
std::vector<ReachableIpv4> reachable_ipv4(std::span<const InterfaceAddress> interfaces);

// The IPv4 and IPv6 addresses of every interface, in the platform's order.
Result<std::vector<InterfaceAddress>> list_interface_addresses();

}  // namespace marvolin
