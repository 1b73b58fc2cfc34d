/*
 * Lists interface addresses and picks out the IPv4 ones worth offering to another device. The
 * listing copies names and addresses out of the system's linked list, so results do not depend on
 * its lifetime. The filter works on such a list without asking the system, and it marks virtual
 * adapters rather than dropping them, leaving that choice to the caller.
 */
#include "platform/network_interfaces.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "support/unicode.hpp"

namespace marvolin {

namespace {

struct FreeIfaddrs {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// Marks must be lower case, since they are searched for in a lower-cased name; "tap-" would match
// "TAP-Windows" but not "tap0".
constexpr std::array<std::string_view, 12> kVirtualAdapterMarks = {
    "vethernet", "hyper-v",   "virtualbox", "vmware",    "wsl",      "docker",
    "tap-",      "tailscale", "zerotier",   "wireguard", "nordlynx", "vpn",
};

}  // namespace

bool is_virtual_adapter(std::string_view interface_name) {
    const std::string lower = to_lower_full(interface_name);
    return std::any_of(
        kVirtualAdapterMarks.begin(), kVirtualAdapterMarks.end(),
        [&](std::string_view mark) { return lower.find(mark) != std::string::npos; });
}

std::vector<ReachableIpv4> reachable_ipv4(std::span<const InterfaceAddress> interfaces) {
    std::vector<ReachableIpv4> out;
    for (const auto& entry : interfaces) {
        if (!entry.address.is_v4()) {
            continue;
        }
        const auto v4 = entry.address.to_v4();
        const bool link_local = (v4.to_uint() & 0xffff0000u) == 0xa9fe0000u;  // 169.254.0.0/16
        if (!v4.is_loopback() && !link_local) {
            out.push_back({is_virtual_adapter(entry.name), v4});
        }
    }
    return out;
}

Result<std::vector<InterfaceAddress>> list_interface_addresses() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        return fail(IoError::from_errno(errno));
    }
    // Owns the list from here on, so it is freed even if adding to the vector throws.
    std::unique_ptr<ifaddrs, FreeIfaddrs> list(raw);

    std::vector<InterfaceAddress> out;
    for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
        // getifaddrs also lists interfaces that have no address, with a null pointer.
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr) {
            continue;
        }
        const std::string name = it->ifa_name;
        if (it->ifa_addr->sa_family == AF_INET) {
            sockaddr_in sa{};
            std::memcpy(&sa, it->ifa_addr, sizeof sa);
            boost::asio::ip::address_v4::bytes_type bytes{};
            // The bytes are already in network order, as bytes_type expects, so nothing is
            // swapped.
            std::memcpy(bytes.data(), &sa.sin_addr, bytes.size());
            out.push_back({name, boost::asio::ip::address_v4(bytes)});
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 sa{};
            std::memcpy(&sa, it->ifa_addr, sizeof sa);
            boost::asio::ip::address_v6::bytes_type bytes{};
            std::memcpy(bytes.data(), &sa.sin6_addr, bytes.size());
            // The scope id tells which link an fe80:: address belongs to; without it such an
            // address is ambiguous.
            out.push_back({name, boost::asio::ip::address_v6(bytes, sa.sin6_scope_id)});
        }
    }
    return out;
}

}  // namespace marvolin
