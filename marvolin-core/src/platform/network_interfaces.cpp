#include "platform/network_interfaces.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <algorithm>

#include "support/unicode.hpp"

namespace marvolin {

namespace {

struct FreeIfaddrs {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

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

Result<std::vector<InterfaceAddress>> list_interface_addresses() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        return fail(IoError::from_errno(errno));
    }
    std::unique_ptr<ifaddrs, FreeIfaddrs> list(raw);

    std::vector<InterfaceAddress> out;
    for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr) {
            continue;
        }
        const std::string name = it->ifa_name;
        if (it->ifa_addr->sa_family == AF_INET) {
            sockaddr_in sa{};
            std::memcpy(&sa, it->ifa_addr, sizeof sa);
            boost::asio::ip::address_v4::bytes_type bytes{};
            std::memcpy(bytes.data(), &sa.sin_addr, bytes.size());
            out.push_back({name, boost::asio::ip::address_v4(bytes)});
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 sa{};
            std::memcpy(&sa, it->ifa_addr, sizeof sa);
            boost::asio::ip::address_v6::bytes_type bytes{};
            std::memcpy(bytes.data(), &sa.sin6_addr, bytes.size());
            out.push_back({name, boost::asio::ip::address_v6(bytes, sa.sin6_scope_id)});
        }
    }
    return out;
}

}  // namespace marvolin
