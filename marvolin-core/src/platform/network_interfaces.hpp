// The PC's network interfaces as the platform lists them, for the pairing hints and the DNS-SD
// addresses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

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

// The IPv4 and IPv6 addresses of every interface, in the platform's order.
Result<std::vector<InterfaceAddress>> list_interface_addresses();

}  // namespace marvolin
