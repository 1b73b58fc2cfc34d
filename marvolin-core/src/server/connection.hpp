// One phone connection: TLS with a required client certificate, then HTTP/1.1 or HTTP/2 on
// top, every request tagged with the certificate's fingerprint.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <tl/expected.hpp>

#include "server/http.hpp"
#include "server/stop_signal.hpp"
#include "server/stranger_connections.hpp"
#include "server/tls_transport.hpp"
#include "support/sleeper.hpp"
#include "support/watch.hpp"
#include "tls/server_config.hpp"

namespace marvolin::server {

using Handler = std::function<asio::awaitable<Response>(Request)>;
using TlsStream = TlsTransport;

// How serving one connection ended: nothing for a client that closed, else the error's text.
using ServeResult = tl::expected<void, std::string>;
inline tl::unexpected<std::string> serve_error(std::string text) {
    return tl::make_unexpected(std::move(text));
}

struct ConnectionOptions {
    // Counted from the start of the handshake.
    std::chrono::milliseconds handshake_limit = std::chrono::seconds(15);
    // HTTP/2 keep-alive: a PING this long after the last one was answered, and the connection
    // closed when an answer takes longer than the timeout.
    std::chrono::milliseconds ping_interval = std::chrono::seconds(20);
    std::chrono::milliseconds ping_timeout = std::chrono::seconds(20);
    // What the keep-alive reads the time from and waits on: the machine's clock when not set.
    std::shared_ptr<Sleeper> sleeper;
    // The server's shutdown signal. Once it holds true, the requests already running finish
    // and the connection closes: HTTP/1.1 answers with "Connection: close", HTTP/2 sends
    // GOAWAY. Otherwise a stopped service would go on serving on its old state.
    std::optional<watch::Receiver<bool>> shutdown;
    // The same stop, for waits that must end at it (an idle HTTP/1.1 connection's); set, and
    // watched, wherever SHUTDOWN is.
    std::shared_ptr<StopSignal> stop;
    // The server's connections whose certificate is not paired, how long each may wait for its
    // next request and take to send it. Without it no connection is bounded.
    std::shared_ptr<StrangerConnections> strangers;
    StrangerLimits stranger_limits;
};

// Whether the server behind OPTIONS has been told to stop.
inline bool shutting_down(const ConnectionOptions& options) {
    return options.shutdown && stop_requested(*options.shutdown);
}

// "address:port", "[address]:port" for IPv6: how the log names a socket address.
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

// Serves one accepted TCP connection until the client closes it or it fails; failures are
// logged, never thrown. All work of the connection, HTTP/2 streams included, runs on the
// socket's executor, which must not run on more than one thread at a time.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<const tls::TlsServerConfig> tls,
                                       Handler handler, asio::ip::tcp::endpoint peer,
                                       ConnectionOptions options = {});

}  // namespace marvolin::server
