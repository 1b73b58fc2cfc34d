#include "testing/tls_server.hpp"

#include <stdexcept>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "identity.hpp"
#include "testing/temp_dir.hpp"
#include "tls/pem.hpp"

namespace marvolin::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<void> accept_all(tcp::acceptor& acceptor,
                                 std::shared_ptr<const tls::TlsServerConfig> tls,
                                 server::Handler handler, server::ConnectionOptions options,
                                 std::atomic<int>& connections) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return;
        }
        ++connections;
        boost::system::error_code ignored;
        auto peer = socket.remote_endpoint(ignored);
        asio::co_spawn(acceptor.get_executor(),
                       server::serve_connection(std::move(socket), tls, handler, peer, options),
                       asio::detached);
    }
}

}  // namespace

TestTlsServer::TestTlsServer(server::Handler handler, server::ConnectionOptions options)
    : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    auto identity = generate_certificate("test server");
    if (!identity) {
        throw std::runtime_error(identity.error().text());
    }
    auto config = tls::tls_server_config(identity->cert_der, identity->key_der);
    if (!config) {
        throw std::runtime_error(config.error().text());
    }
    fingerprint_ = identity->fingerprint;
    port_ = acceptor_.local_endpoint().port();
    // As the server does: one watcher of the shutdown channel ends the waits at the stop.
    if (options.shutdown && !options.stop) {
        options.stop = std::make_shared<server::StopSignal>();
        asio::co_spawn(io_, server::watch_for_stop(options.stop, *options.shutdown),
                       asio::detached);
    }
    asio::co_spawn(io_, accept_all(acceptor_, *config, std::move(handler), options, connections_),
                   asio::detached);
    // One thread, as each worker of the service: a connection's work never runs on two at once.
    threads_.emplace_back([this] { io_.run(); });
}

TestTlsServer::~TestTlsServer() {
    io_.stop();
    for (auto& thread : threads_) {
        thread.join();
    }
}

std::string TestTlsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

ClientFiles write_client_certificate(const std::filesystem::path& folder) {
    auto identity = generate_certificate("test phone");
    if (!identity) {
        throw std::runtime_error(identity.error().text());
    }
    ClientFiles files{folder / "client.pem", folder / "client.key", identity->fingerprint};
    write_file(files.cert, tls::pem_encode("CERTIFICATE", identity->cert_der));
    write_file(files.key, tls::pem_encode("PRIVATE KEY", identity->key_der));
    return files;
}

namespace {

asio::ssl::context client_context(const ClientFiles& files) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.use_certificate_chain_file(files.cert.string());
    context.use_private_key_file(files.key.string(), asio::ssl::context::pem);
    return context;
}

}  // namespace

TlsClient::TlsClient(std::uint16_t port, const ClientFiles& files, int receive_buffer)
    : context_(client_context(files)), stream_(io_, context_) {
    if (receive_buffer > 0) {
        // Before the connect, so that the window offered is small from the start.
        stream_.next_layer().open(tcp::v4());
        stream_.next_layer().set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    }
    stream_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    stream_.handshake(asio::ssl::stream_base::client);
}

std::size_t TlsClient::read_some(std::span<char> buffer, boost::system::error_code& ec) {
    return read_some_within(stream_, io_, asio::buffer(buffer.data(), buffer.size()), ec);
}

void TlsClient::send(std::string_view bytes) {
    asio::write(stream_, asio::buffer(bytes));
}

std::string TlsClient::read_until(std::string_view text) {
    char buffer[4096];
    boost::system::error_code ec;
    while (received_.find(text) == std::string::npos && !ec) {
        received_.append(buffer, read_some(buffer, ec));
    }
    return std::exchange(received_, {});
}

bool TlsClient::closed_by_server() {
    char buffer[4096];
    boost::system::error_code ec;
    while (!ec) {
        read_some(buffer, ec);
    }
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
           ec == asio::error::connection_reset;
}

}  // namespace marvolin::testing
