// marvolin-page-server: serves the embedded pages over plain HTTP on 127.0.0.1 at an ephemeral
// port, answering each request as the program's page origin does (fallbacks, content types,
// the page policy header with fresh nonces). Prints "listening on http://127.0.0.1:PORT/" and
// runs until standard input closes or SIGTERM arrives. For the page tests only.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "assets/serve_asset.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using marvolin::desktop::AssetProvider;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

http::response<http::string_body> answer(const AssetProvider& provider,
                                         const http::request<http::string_body>& request) {
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::cache_control, "no-store");
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        response.result(http::status::method_not_allowed);
        response.set(http::field::allow, "GET, HEAD");
        response.prepare_payload();
        return response;
    }
    auto served =
        marvolin::desktop::serve_asset(provider, marvolin::desktop::kConfiguredPagePolicy,
                                       request.target(), marvolin::desktop::os_random_nonce);
    response.result(static_cast<unsigned>(served.status));
    if (!served.content_type.empty()) {
        response.set(http::field::content_type, served.content_type);
    }
    if (served.content_security_policy) {
        response.set("Content-Security-Policy", *served.content_security_policy);
    }
    response.body() = std::move(served.body);
    response.prepare_payload();
    if (request.method() == http::verb::head) {
        response.body().clear();
    }
    return response;
}

asio::awaitable<void> serve_connection(tcp::socket socket, const AssetProvider& provider) {
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        auto [read_error, read] = co_await http::async_read(socket, buffer, request, kTuple);
        if (read_error) {
            co_return;
        }
        auto response = answer(provider, request);
        auto [write_error, written] = co_await http::async_write(socket, response, kTuple);
        if (write_error || !response.keep_alive()) {
            co_return;
        }
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const AssetProvider& provider) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(kTuple);
        if (error) {
            co_return;
        }
        asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), provider),
                       asio::detached);
    }
}

// Ends the server when standard input reaches its end, so a test harness that dies takes the
// server with it.
asio::awaitable<void> watch_stdin(asio::posix::stream_descriptor& input, asio::io_context& io) {
    char chunk[256];
    for (;;) {
        auto [error, n] = co_await input.async_read_some(asio::buffer(chunk), kTuple);
        if (error) {
            io.stop();
            co_return;
        }
    }
}

}  // namespace

int main() {
    const AssetProvider provider(marvolin::desktop::embedded_asset_table());
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](auto, int) { io.stop(); });
    // Standard input that cannot be polled (a regular file) is not watched; SIGTERM remains.
    asio::posix::stream_descriptor input(io);
    boost::system::error_code not_pollable;
    const int stdin_copy = ::dup(STDIN_FILENO);
    input.assign(stdin_copy, not_pollable);
    if (not_pollable) {
        ::close(stdin_copy);
    }

    std::printf("listening on http://127.0.0.1:%u/\n", acceptor.local_endpoint().port());
    std::fflush(stdout);

    asio::co_spawn(io, accept_loop(acceptor, provider), asio::detached);
    if (!not_pollable) {
        asio::co_spawn(io, watch_stdin(input, io), asio::detached);
    }
    io.run();
    return 0;
}
