// Starting and stopping the HTTPS service: the listener, the accept loop that gives every
// phone connection a task of its own, and the maintenance ticker.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/connection.hpp"
#include "support/error.hpp"
#include "support/runtime.hpp"
#include "support/watch.hpp"

namespace marvolin::service {
struct CoreState;
}  // namespace marvolin::service

namespace marvolin::server {

// The service's state, as the network side sees it.
using service::CoreState;

// What the caller keeps of a running server.
struct ServerHandle {
    asio::ip::tcp::endpoint local_addr;
    std::shared_ptr<watch::Sender<bool>> shutdown;

    std::uint16_t port() const { return local_addr.port(); }
};

struct ServerOptions {
    ConnectionOptions connection;
    std::chrono::milliseconds accept_error_pause{100};
    std::chrono::milliseconds expiry_interval = std::chrono::hours(1);
    std::chrono::milliseconds prune_interval = std::chrono::seconds(5);
    std::chrono::milliseconds transfer_idle_limit = std::chrono::seconds(30);
    // Connections whose certificate is not paired open at once.
    std::size_t max_stranger_connections = kMaxStrangerConnections;
};

// Binds IP:PREFERRED_PORT (else an ephemeral port), runs one session-expiry pass, and starts
// the accept loop and the maintenance ticker on RUNTIME. An error means no server runs.
Result<ServerHandle> bind_server(Runtime& runtime, std::shared_ptr<CoreState> state,
                                 const asio::ip::address& ip, std::uint16_t preferred_port,
                                 ServerOptions options = {});

// Signals the accept loop and the ticker to end and returns at once; requests in progress run
// to their end. A second call changes nothing.
void stop_server(const ServerHandle& handle);

}  // namespace marvolin::server
