/*
 * Checks by a table of adapter names which ones count as virtual; address hints depend on this
 * kind of distinction for their order.
 */
#include "platform/network_interfaces.hpp"

#include <gtest/gtest.h>

namespace marvolin {
namespace {

TEST(VirtualAdapter, RecognisesVpnHypervisorAndContainerNames) {
    // The decision rests on the name alone: wg0 counts as real, while "WireGuard Tunnel" is
    // virtual. The last row has a multi-byte first letter ahead of the match.
    const struct {
        std::string_view name;
        bool is_virtual;
    } cases[] = {
        {"Ethernet", false},
        {"Wi-Fi", false},
        {"eth0", false},
        {"wg0", false},
        {"vEthernet (Default Switch)", true},
        {"Hyper-V Virtual Ethernet Adapter", true},
        {"VirtualBox Host-Only Network", true},
        {"VMware Network Adapter VMnet8", true},
        {"vEthernet (WSL)", true},
        {"docker0", true},
        {"TAP-Windows Adapter V9", true},
        {"Tailscale", true},
        {"ZeroTier One [8056c2e21c000001]", true},
        {"WireGuard Tunnel", true},
        {"NordLynx", true},
        {"Firmen-VPN", true},
        {"ÖFFENTLICHES VPN", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_virtual_adapter(c.name), c.is_virtual) << c.name;
    }
}

}  // namespace
}  // namespace marvolin
