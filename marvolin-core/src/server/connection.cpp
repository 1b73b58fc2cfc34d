/*
 * Carries one accepted TCP connection from the TLS handshake to its end. serve_connection wraps
 * the socket in a TLS transport, serve_tls takes the fingerprint from the client certificate and
 * sets up the guard, and serve_http picks the protocol by the first bytes and hands those bytes on
 * to it. Failures travel back as a ServeResult, so they and exceptions meet in serve_connection,
 * which logs them. The options live in its coroutine frame and are passed down by reference to the
 * steps it awaits.
 */
#include "server/connection.hpp"

#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "identity.hpp"
#include "server/deadline.hpp"
#include "server/http1.hpp"
#include "server/http2.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"

namespace marvolin::server {
namespace {

using asio::ip::tcp;
using boost::system::error_code;

constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

asio::awaitable<ServeResult> handshake(TlsStream& stream, std::chrono::milliseconds limit) {
    IdleDeadline deadline(stream.socket(), limit);
    auto ec = co_await stream.handshake();
    // The deadline acts by cancelling the socket's operations, which surfaces here as an ordinary
    // error; only fired() tells a timeout from other failures.
    if (ec && deadline.fired()) {
        co_return serve_error("TLS handshake timed out");
    }
    if (ec) {
        co_return serve_error(ec.message());
    }
    co_return ServeResult{};
}

// Reads until the bytes either are the HTTP/2 connection preface or cannot become it. An
// empty result means the client closed before sending anything.
asio::awaitable<tl::expected<std::string, std::string>> read_preface(TlsStream& stream) {
    std::string bytes;
    std::uint8_t buffer[kHttp2Preface.size()];
    // Bytes that depart from the preface end the loop: "GET" differs at G, "POST" at O, while a
    // lone "P" needs another read.
    while (bytes.size() < kHttp2Preface.size() && kHttp2Preface.starts_with(bytes)) {
        // A connection that has not sent its first request yet holds no read buffer.
        if (auto waited = co_await stream.wait_for_data(); waited) {
            co_return serve_error(waited.message());
        }
        // Asks for no more than the preface still lacks: after 20 of its 24 bytes, at most 4.
        // Nothing beyond the preface is therefore taken from the stream here.
        auto [ec, n] =
            co_await stream.read_some(std::span(buffer, kHttp2Preface.size() - bytes.size()));
        // A close before the first byte is a normal end; after part of the preface it falls
        // through to the error.
        if (is_peer_close(ec) && bytes.empty()) {
            co_return std::string{};
        }
        if (ec) {
            co_return serve_error(ec.message());
        }
        bytes.append(reinterpret_cast<const char*>(buffer), n);
    }
    co_return bytes;
}

// One closure serves all requests of the connection, so each request gets a copy of the
// fingerprint. The coroutine reads its captures from the closure, which must therefore live until
// the running requests are done.
Handler with_fingerprint(Handler handler, std::string fingerprint) {
    return [handler = std::move(handler),
            fingerprint = std::move(fingerprint)](Request request) -> asio::awaitable<Response> {
        request.client_fingerprint = fingerprint;
        co_return co_await handler(std::move(request));
    };
}

asio::awaitable<ServeResult> serve_http(std::shared_ptr<TlsStream> stream, Handler handler,
                                        std::string fingerprint, const ConnectionOptions& options,
                                        std::shared_ptr<StrangerGuard> guard) {
    guard->start();
    auto preface = co_await read_preface(*stream);
    if (!preface) {
        co_return serve_error(preface.error());
    }
    if (preface->empty()) {
        co_return ServeResult{};
    }
    Handler tagged = with_fingerprint(std::move(handler), std::move(fingerprint));
    if (*preface == kHttp2Preface) {
        co_return co_await serve_http2(stream, std::move(*preface), std::move(tagged), options,
                                       std::move(guard));
    }
    co_return co_await serve_http1(*stream, std::move(*preface), tagged, options, *guard);
}

asio::awaitable<ServeResult> serve_tls(std::shared_ptr<TlsStream> stream, Handler handler,
                                       const tcp::endpoint& peer,
                                       const ConnectionOptions& options) {
    if (auto done = co_await handshake(*stream, options.handshake_limit); !done) {
        co_return done;
    }
    auto der = tls::peer_certificate_der(stream->native_handle());
    if (!der) {
        co_return serve_error("client presented no certificate");
    }
    std::string fingerprint = sha256_fingerprint(*der);
    log::debug(log::target::server, "TLS connection established",
               {log::display("peer", endpoint_text(peer)), log::text("fingerprint", fingerprint)});
    // Needs the fingerprint, so it is set up only after the handshake. The callback holds the
    // stream, so the socket object still exists whenever the guard closes it.
    auto guard = std::make_shared<StrangerGuard>(
        options.strangers, fingerprint, stranger_source(peer.address()), stream->get_executor(),
        options.stranger_limits, [stream] {
            error_code ignored;
            stream->socket().close(ignored);
        });
    ServeResult result =
        co_await serve_http(stream, std::move(handler), std::move(fingerprint), options, guard);
    guard->end();
    // Closing the socket makes pending operations fail with an error that does not say why, so the
    // guard's reason takes precedence over the result.
    if (guard->closed_because()) {
        co_return serve_error(*guard->closed_because());
    }
    co_return result;
}

}  // namespace

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) {
        // Without the brackets the port would look like one more group of the IPv6 address.
        return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    }
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

asio::awaitable<void> serve_connection(tcp::socket socket,
                                       std::shared_ptr<const tls::TlsServerConfig> tls,
                                       Handler handler, tcp::endpoint peer,
                                       ConnectionOptions options) {
    // Small frames (window updates, replies) go out at once instead of waiting for the peer's
    // acknowledgement of what is in flight.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    ServeResult result;
    try {
        SSL* ssl = SSL_new(tls->native_handle());
        if (ssl == nullptr) {
            result = serve_error(tls::take_openssl_error("cannot create a TLS session"));
        } else {
            // The transport owns SSL from here on.
            auto stream = std::make_shared<TlsTransport>(std::move(socket), ssl);
            result = co_await serve_tls(stream, std::move(handler), peer, options);
        }
    } catch (const std::exception& e) {
        result = serve_error(e.what());
    }
    if (!result) {
        log::debug(
            log::target::server, "connection ended with error",
            {log::display("peer", endpoint_text(peer)), log::display("error", result.error())});
    }
}

}  // namespace marvolin::server
