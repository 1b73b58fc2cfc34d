#include "server/tls_transport.hpp"

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "identity.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls_server.hpp"
#include "tls/server_config.hpp"

namespace marvolin::server {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

constexpr std::size_t kRecord = 10 * 1024;  // each client write is one TLS record
constexpr std::size_t kRecords = 8;

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

// A transport on the server end of a loopback connection, driven by the test's thread, and a
// blocking TLS client on a thread of its own that acts when the test releases it.
class TlsTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto identity = generate_certificate("test server");
        ASSERT_TRUE(identity);
        auto made = tls::tls_server_config(identity->cert_der, identity->key_der);
        ASSERT_TRUE(made);
        config = *made;
        files = testing::write_client_certificate(dir.path());
    }
    void TearDown() override {
        release_client.set_value();
        if (client.joinable()) {
            client.join();
        }
    }

    // Connects the client, which handshakes, sends SEND, then waits to be released.
    void start_client(std::string send) {
        client =
            std::thread([this, send = std::move(send), port = acceptor.local_endpoint().port(),
                         released = release_client.get_future(), go = start_sending.get_future()] {
                testing::TlsClient tls_client(port, files);
                // Not before the server's handshake ended, which reads whatever has arrived.
                go.wait();
                for (std::size_t at = 0; at < send.size(); at += kRecord) {
                    tls_client.send(std::string_view(send).substr(at, kRecord));
                }
                sent.set_value();
                released.wait();
            });
    }

    // Lets the client send and waits until every record it sent is in the server's socket:
    // the content plus, for each record, its 5-byte header, content type and 16-byte tag.
    bool send_and_wait_for_arrival(const std::unique_ptr<TlsTransport>& transport,
                                   std::size_t content) {
        start_sending.set_value();
        sent.get_future().wait();
        const std::size_t records = (content + kRecord - 1) / kRecord;
        return testing::eventually(
            [&] { return transport->socket().available() >= content + records * 22; });
    }

    std::unique_ptr<TlsTransport> accept() {
        auto socket = acceptor.accept();
        return std::make_unique<TlsTransport>(std::move(socket), SSL_new(config->native_handle()));
    }

    // Starts WAIT, which must park on the socket, and checks that TRANSPORT holds no read
    // buffer while it waits; then the client closes, which must end the wait.
    void expect_parked_without_buffer(const TlsTransport& transport,
                                      std::function<asio::awaitable<void>()> wait) {
        bool woke = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await wait();
                woke = true;
            },
            asio::detached);
        io.restart();
        io.poll();  // until the wait is parked on the socket
        ASSERT_FALSE(woke);
        EXPECT_FALSE(transport.holds_read_buffer());

        release_client.set_value();
        client.join();
        release_client = {};
        io.run();
        EXPECT_TRUE(woke);
    }

    template <class T>
    T run(asio::awaitable<T> work) {
        auto result = asio::co_spawn(io, std::move(work), asio::use_future);
        io.restart();
        io.run();
        return result.get();
    }

    testing::TempDir dir;
    testing::ClientFiles files;
    std::shared_ptr<const tls::TlsServerConfig> config;
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::thread client;
    std::promise<void> start_sending;
    std::promise<void> sent;
    std::promise<void> release_client;
};

TEST_F(TlsTransportTest, OneReadDecryptsEveryRecordThatArrivedIntoTheCallersBuffer) {
    const std::string content = pattern(kRecords * kRecord);
    start_client(content);
    auto transport = accept();
    ASSERT_FALSE(run(transport->handshake()));
    // Waiting for the bytes to arrive is no timing: the read below must take all at once.
    ASSERT_TRUE(send_and_wait_for_arrival(transport, content.size()));
    std::vector<std::uint8_t> out(1024 * 1024);
    IoResult read = run(transport->read_some(out));
    ASSERT_FALSE(read.ec) << read.ec.message();
    ASSERT_EQ(read.bytes, content.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + read.bytes), content);
    // Drained: back to the thread, whose next read on any connection takes it.
    EXPECT_FALSE(transport->holds_read_buffer());
}

// The buffered read never touches the socket, so it cannot wait: it decrypts only what
// wait_readable() brought in, in pieces of any size across records.
TEST_F(TlsTransportTest, BufferedReadTakesOnlyWhatWasReadAndNeverWaits) {
    const std::string content = pattern(kRecords * kRecord);
    start_client(content);
    auto transport = accept();
    ASSERT_FALSE(run(transport->handshake()));
    std::vector<std::uint8_t> out(content.size() + 1);
    IoResult before = transport->read_buffered(out);
    EXPECT_FALSE(before.ec);
    EXPECT_EQ(before.bytes, 0u);

    ASSERT_TRUE(send_and_wait_for_arrival(transport, content.size()));
    EXPECT_EQ(transport->read_buffered(out).bytes, 0u);  // still in the socket
    ASSERT_FALSE(run(transport->wait_readable()));
    std::string got;
    for (std::size_t piece : {std::size_t{9}, kRecord - 9 + 1, std::size_t{5000}, out.size()}) {
        IoResult read = transport->read_buffered(std::span(out).first(piece));
        ASSERT_FALSE(read.ec) << read.ec.message();
        got.append(out.begin(), out.begin() + read.bytes);
    }
    EXPECT_EQ(got, content);
    IoResult after = transport->read_buffered(out);
    EXPECT_FALSE(after.ec);
    EXPECT_EQ(after.bytes, 0u);
}

TEST_F(TlsTransportTest, WaitingBetweenRequestsHoldsNoReadBuffer) {
    start_client("");
    auto transport = accept();
    ASSERT_FALSE(run(transport->handshake()));
    start_sending.set_value();
    sent.get_future().wait();

    // The client's close may reset the connection: an error ends the wait too.
    expect_parked_without_buffer(
        *transport, [&]() -> asio::awaitable<void> { (void)co_await transport->wait_for_data(); });
    // The client closed: the read reports it.
    std::uint8_t byte = 0;
    EXPECT_TRUE(run(transport->read_some(std::span(&byte, 1))).ec);
}

// A client that trickles its request holds no buffer between its bytes: only what arrived
// and is not yet decrypted does.
TEST_F(TlsTransportTest, ReadWaitingInTheMiddleOfARequestHoldsNoReadBuffer) {
    start_client("abc");
    auto transport = accept();
    ASSERT_FALSE(run(transport->handshake()));
    ASSERT_TRUE(send_and_wait_for_arrival(transport, 3));
    std::vector<std::uint8_t> out(16);
    IoResult first = run(transport->read_some(out));
    ASSERT_FALSE(first.ec) << first.ec.message();
    EXPECT_EQ(first.bytes, 3u);

    expect_parked_without_buffer(
        *transport, [&]() -> asio::awaitable<void> { (void)co_await transport->read_some(out); });
}

}  // namespace
}  // namespace marvolin::server
