// A phone connection fed from a byte stream: a TLS client completes its handshake with the
// connection under test, writes the input, closes its sending side and reads until the
// connection ends. The service behind it is the real router on a temporary data directory.
//
// The first byte chooses the protocol (bit 0: HTTP/2, the preface written first and a GOAWAY
// last) and the client (bit 1: a certificate that is not paired); the rest is what the client
// writes.
// Every connection must end once the client has stopped sending.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "check.hpp"
#include "devices.hpp"
#include "server/connection.hpp"
#include "server/router.hpp"
#include "testing/service.hpp"
#include "tls/server_config.hpp"
#include "tls_peers.hpp"

namespace {

using namespace marvolin;
using fuzz::client_context;
using fuzz::new_identity;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// How long a connection may take to end after its client stopped sending.
constexpr auto kEndLimit = 20s;

// Everything that lives across inputs: the service on its data directory, the server's TLS
// configuration, and the clients of a paired phone and of a stranger.
struct Harness {
    testing::ServiceFixture service{testing::ServiceOptions{.paired_phones = false}};
    std::shared_ptr<const tls::TlsServerConfig> tls;
    Identity phone = new_identity("fuzz phone");
    Identity stranger = new_identity("fuzz stranger");
    std::unique_ptr<ssl::context> contexts[4];  // by the input's first byte
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};

    Harness() {
        auto server = new_identity("fuzz server");
        auto config = tls::tls_server_config(server.cert_der, server.key_der);
        fuzz::check(config.has_value(), "no server configuration");
        tls = *config;
        service.state->devices.with([&](DeviceStore& store) {
            store.devices.push_back(PairedDevice{phone.fingerprint, "Fuzz", "Fuzz", "", {}});
            fuzz::check(save_devices(store).has_value(), "paired devices not saved");
        });
        contexts[0] = client_context(phone, "http/1.1");
        contexts[1] = client_context(phone, "h2");
        contexts[2] = client_context(stranger, "http/1.1");
        contexts[3] = client_context(stranger, "h2");
    }

    // Starts serving an accepted connection on the service's runtime; the future is ready
    // when the connection has ended.
    std::future<void> serve(tcp::socket& client) {
        auto executor = service.runtime.executor();
        tcp::socket socket = acceptor.accept(executor);
        auto peer = client.local_endpoint();
        auto ended = std::make_shared<std::promise<void>>();
        auto future = ended->get_future();
        auto router = service.router;
        server::Handler handler = [router](server::Request request) {
            return router->handle(std::move(request));
        };
        service.runtime.spawn(
            executor,
            [](tcp::socket socket, std::shared_ptr<const tls::TlsServerConfig> tls,
               server::Handler handler, tcp::endpoint peer,
               std::shared_ptr<std::promise<void>> ended) -> asio::awaitable<void> {
                co_await server::serve_connection(std::move(socket), tls, std::move(handler), peer);
                ended->set_value();
            }(std::move(socket), tls, std::move(handler), peer, ended));
        return future;
    }
};

// A client that half-closes TCP while an HTTP/2 stream is still being answered sees the
// connection end without the answer, so an HTTP/2 client ends with GOAWAY and half-closes only
// once the connection has been quiet for a while.
constexpr auto kQuiet = 100ms;
constexpr std::string_view kGoaway{"\0\0\x08\x07\0\0\0\0\0\0\0\0\0\0\0\0\0", 17};

void close_sending(ssl::stream<tcp::socket>& stream) {
    boost::system::error_code ignored;
    stream.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> write_all(ssl::stream<tcp::socket>& stream, std::string bytes,
                                bool then_close) {
    co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    if (then_close) {
        close_sending(stream);
    }
}

// With MARVOLIN_FUZZ_SHOW_REPLIES set, what the client reads goes to stderr, to see what an
// input reaches.
asio::awaitable<void> read_to_end(ssl::stream<tcp::socket>& stream, bool close_when_quiet) {
    using namespace asio::experimental::awaitable_operators;
    static const bool show = std::getenv("MARVOLIN_FUZZ_SHOW_REPLIES") != nullptr;
    char buffer[16384];
    asio::steady_timer quiet(co_await asio::this_coro::executor);
    for (;;) {
        boost::system::error_code ec;
        std::size_t n = 0;
        if (close_when_quiet) {
            quiet.expires_after(kQuiet);
            auto read = co_await (
                stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable)) ||
                quiet.async_wait(asio::as_tuple(asio::use_awaitable)));
            if (read.index() == 1) {
                close_sending(stream);
                close_when_quiet = false;
                continue;
            }
            std::tie(ec, n) = std::get<0>(read);
        } else {
            std::tie(ec, n) = co_await stream.async_read_some(asio::buffer(buffer),
                                                              asio::as_tuple(asio::use_awaitable));
        }
        if (show) {
            std::fwrite(buffer, 1, n, stderr);
        }
        if (ec) {
            co_return;
        }
    }
}

asio::awaitable<void> exchange(ssl::stream<tcp::socket>& stream, std::string bytes, bool http2) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(co_await asio::this_coro::executor, kEndLimit);
    auto [failed] = co_await stream.async_handshake(ssl::stream_base::client,
                                                    asio::as_tuple(asio::use_awaitable));
    if (failed) {
        co_return;
    }
    auto ended =
        co_await ((write_all(stream, std::move(bytes), !http2) && read_to_end(stream, http2)) ||
                  deadline.async_wait(asio::use_awaitable));
    fuzz::check(ended.index() == 0, "the connection did not end after the client's last byte");
}

// One service for the whole run, torn down at exit with its data directory.
Harness& harness() {
    static Harness instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Harness& h = harness();
    const bool http2 = (data[0] & 1) != 0;
    std::string bytes = http2 ? std::string(kPreface) : std::string();
    bytes += fuzz::as_text(data + 1, size - 1);
    if (http2) {
        bytes += kGoaway;
    }

    ssl::stream<tcp::socket> stream(h.io, *h.contexts[data[0] & 3]);
    stream.next_layer().connect(h.acceptor.local_endpoint());
    std::future<void> ended = h.serve(stream.next_layer());
    asio::co_spawn(h.io, exchange(stream, std::move(bytes), http2),
                   [](std::exception_ptr e) { fuzz::check(!e, "the client failed"); });
    h.io.restart();
    h.io.run();
    stream.next_layer().close();
    fuzz::check(ended.wait_for(kEndLimit) == std::future_status::ready,
                "the connection did not end after its client closed");
    return 0;
}
