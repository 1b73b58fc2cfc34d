// A loopback TLS server for tests: its own identity, an io_context on one thread, and every
// accepted connection served by serve_connection with the given handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "server/connection.hpp"

namespace marvolin::testing {

class TestTlsServer {
public:
    explicit TestTlsServer(server::Handler handler, server::ConnectionOptions options = {});
    ~TestTlsServer();
    TestTlsServer(const TestTlsServer&) = delete;
    TestTlsServer& operator=(const TestTlsServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const;
    const std::string& fingerprint() const { return fingerprint_; }
    int connections() const { return connections_.load(); }
    boost::asio::io_context& io() { return io_; }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::string fingerprint_;
    std::atomic<int> connections_{0};
    std::vector<std::thread> threads_;
};

// Reads what STREAM has into BUFFER, running IO (the stream's context) for at most LIMIT; then
// gives up with timed_out, so that a server that neither answers nor closes fails the test
// instead of hanging it. A receive timeout on the socket would not do: a blocking read of
// Asio's waits on in poll once recv reports that the time passed.
template <class Stream>
std::size_t read_some_within(Stream& stream, boost::asio::io_context& io,
                             boost::asio::mutable_buffer buffer, boost::system::error_code& ec,
                             std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::size_t got = 0;
    bool done = false;
    stream.async_read_some(buffer, [&](const boost::system::error_code& e, std::size_t n) {
        ec = e;
        got = n;
        done = true;
    });
    io.restart();
    io.run_for(limit);
    if (!done) {
        stream.lowest_layer().cancel();
        io.restart();
        io.run();
        ec = boost::asio::error::timed_out;
    }
    return got;
}

// A fresh client certificate and its key as PEM files in FOLDER ("client.pem", "client.key");
// returns the certificate's fingerprint.
struct ClientFiles {
    std::filesystem::path cert;
    std::filesystem::path key;
    std::string fingerprint;
};
ClientFiles write_client_certificate(const std::filesystem::path& folder);

// A blocking TLS client with the certificate FILES, connected to the loopback PORT. A read
// gives up after 10 s, so that a server that never answers or closes fails the test.
class TlsClient {
public:
    // RECEIVE_BUFFER, when not 0, is the socket's receive buffer: a small one makes a client
    // that does not read hold back the server's writes soon.
    TlsClient(std::uint16_t port, const ClientFiles& files, int receive_buffer = 0);

    void send(std::string_view bytes);
    // Reads until TEXT has come, or the connection ends; returns what came.
    std::string read_until(std::string_view text);
    // Reads until the server closes the connection; false when a read failed otherwise.
    bool closed_by_server();

private:
    std::size_t read_some(std::span<char> buffer, boost::system::error_code& ec);

    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
    std::string received_;
};

}  // namespace marvolin::testing
