// TLS over one TCP socket whose reads and writes we do ourselves: a wake-up reads whatever the
// socket holds (many TLS records) into one buffer that OpenSSL decrypts from, and writes leave
// in large pieces. A connection waiting for its socket holds no read buffer, between requests
// as in the middle of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/ssl.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "server/read_buffer.hpp"

namespace marvolin::server {

namespace asio = boost::asio;

struct IoResult {
    boost::system::error_code ec;
    std::size_t bytes = 0;
};

class TlsTransport {
public:
    // Ciphertext read from the socket at once at most.
    static constexpr std::size_t kReadBuffer = ReadBuffer::kSize;

    // Takes ownership of SSL, a fresh server session.
    TlsTransport(asio::ip::tcp::socket socket, SSL* ssl);
    ~TlsTransport();
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;

    asio::awaitable<boost::system::error_code> handshake();

    // Decrypted bytes into OUT: as many as have arrived, at least one. The end of the peer's
    // data is asio::error::eof after a close_notify, ssl::error::stream_truncated without.
    asio::awaitable<IoResult> read_some(std::span<std::uint8_t> out);
    // Waits until decrypted bytes can be read, holding no read buffer while it waits: for a
    // connection between requests.
    asio::awaitable<boost::system::error_code> wait_for_data();
    // Decrypts into OUT only what has already been read from the socket; never waits, so OUT
    // may be memory whose owner could go while a read waits. No bytes and no error: call
    // wait_readable() before trying again.
    IoResult read_buffered(std::span<std::uint8_t> out);
    // Sends what OpenSSL owes the peer, then, if nothing read is left to decrypt, waits for
    // the socket and reads it.
    asio::awaitable<boost::system::error_code> wait_readable();

    // Sends all of BYTES. One write and one read may run at the same time.
    asio::awaitable<boost::system::error_code> write(std::span<const std::uint8_t> bytes);
    asio::awaitable<boost::system::error_code> write(std::string_view bytes);

    asio::ip::tcp::socket& socket() { return socket_; }
    SSL* native_handle() { return ssl_.get(); }
    asio::any_io_executor get_executor() { return socket_.get_executor(); }

    // Whether the socket read buffer is allocated.
    bool holds_read_buffer() const { return static_cast<bool>(in_); }

private:
    struct SslDeleter {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    friend struct TransportBio;

    // Reads ciphertext from the socket into the (drained) read buffer, which is given back
    // while the socket is waited for.
    asio::awaitable<boost::system::error_code> fill();
    // A buffer OpenSSL has taken everything from goes back to the thread at once: whatever
    // the connection does next, it holds no buffer meanwhile.
    void give_back_if_drained();
    asio::awaitable<boost::system::error_code> flush();
    // Sends what OpenSSL owes the peer, unless a write is on its way already.
    asio::awaitable<void> send_owed();
    // What a failed SSL call with return value RESULT means.
    boost::system::error_code failure(int result) const;
    bool decrypted_waiting() const;

    asio::ip::tcp::socket socket_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    ReadBuffer in_;  // ciphertext from the socket
    std::size_t in_pos_ = 0;
    std::size_t in_end_ = 0;
    bool eof_ = false;
    std::vector<std::uint8_t> out_;      // ciphertext waiting to go out
    std::vector<std::uint8_t> sending_;  // ciphertext on its way
    bool writing_ = false;
    boost::system::error_code write_error_;
    asio::steady_timer write_done_;  // cancelled when a write ends, for writers waiting their turn
};

}  // namespace marvolin::server
