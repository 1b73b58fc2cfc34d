#include "platform/linux/socket_port_probe.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace marvolin::desktop::platform::linux_os {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(SocketPortProbe, ALiveListenerRefusesTheProbe) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(tcp::v4(), 0));
    const auto port = listener.local_endpoint().port();
    SocketPortProbe probe;
    EXPECT_FALSE(probe.can_listen(port));
    listener.close();
    EXPECT_TRUE(probe.can_listen(port));
}

// The server side closing first leaves its end in TIME_WAIT; the probe does not wait for it,
// just as the service's own bind does not.
TEST(SocketPortProbe, APortWhoseClosedConnectionLingersCountsAsFree) {
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(tcp::v4(), 0));
    const auto port = listener.local_endpoint().port();
    tcp::socket client(io);
    client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    tcp::socket served = listener.accept();
    listener.close();
    served.close();  // the server's end goes to TIME_WAIT once the client closes too
    client.close();
    EXPECT_TRUE(SocketPortProbe{}.can_listen(port));
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
