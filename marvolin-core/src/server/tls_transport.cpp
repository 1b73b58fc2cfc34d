#include "server/tls_transport.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace marvolin::server {

using boost::system::error_code;

namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Ciphertext gathered before it goes to the socket, for a large write.
constexpr std::size_t kWriteBatch = 256 * 1024;

}  // namespace

// The BIO between OpenSSL and the transport's buffers: reads take from the read buffer, writes
// append to the outgoing bytes. Nothing here touches the socket.
struct TransportBio {
    static TlsTransport& owner(BIO* bio) { return *static_cast<TlsTransport*>(BIO_get_data(bio)); }

    static int read(BIO* bio, char* out, int size) {
        TlsTransport& t = owner(bio);
        BIO_clear_retry_flags(bio);
        std::size_t available = t.in_end_ - t.in_pos_;
        if (available == 0) {
            if (t.eof_) {
                return 0;
            }
            BIO_set_retry_read(bio);
            return -1;
        }
        std::size_t n = std::min(available, static_cast<std::size_t>(size));
        std::memcpy(out, t.in_.data() + t.in_pos_, n);
        t.in_pos_ += n;
        return static_cast<int>(n);
    }

    static int write(BIO* bio, const char* in, int size) {
        TlsTransport& t = owner(bio);
        BIO_clear_retry_flags(bio);
        auto* bytes = reinterpret_cast<const std::uint8_t*>(in);
        t.out_.insert(t.out_.end(), bytes, bytes + size);
        return size;
    }

    static long control(BIO*, int command, long, void*) {
        // OpenSSL flushes after each handshake flight; the transport sends when the call ends.
        return command == BIO_CTRL_FLUSH ? 1 : 0;
    }

    static int create(BIO* bio) {
        BIO_set_init(bio, 1);
        return 1;
    }

    static const BIO_METHOD* method() {
        static const BIO_METHOD* const m = [] {
            BIO_METHOD* made =
                BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "marvolin transport");
            BIO_meth_set_read(made, read);
            BIO_meth_set_write(made, write);
            BIO_meth_set_ctrl(made, control);
            BIO_meth_set_create(made, create);
            return made;
        }();
        return m;
    }
};

TlsTransport::TlsTransport(asio::ip::tcp::socket socket, SSL* ssl)
    : socket_(std::move(socket)),
      ssl_(ssl),
      write_done_(socket_.get_executor(), asio::steady_timer::time_point::max()) {
    BIO* bio = BIO_new(TransportBio::method());
    if (bio != nullptr) {
        BIO_set_data(bio, this);
        // One BIO for both directions; SSL takes the second reference itself.
        SSL_set_bio(ssl, bio, bio);
    }
    SSL_set_accept_state(ssl);
    error_code ignored;
    socket_.non_blocking(true, ignored);
}

TlsTransport::~TlsTransport() = default;

bool TlsTransport::decrypted_waiting() const {
    return SSL_pending(ssl_.get()) > 0 || in_pos_ < in_end_;
}

error_code TlsTransport::failure(int result) const {
    int kind = SSL_get_error(ssl_.get(), result);
    if (kind == SSL_ERROR_ZERO_RETURN) {
        return asio::error::eof;
    }
    unsigned long error = ERR_get_error();
    if ((kind == SSL_ERROR_SYSCALL && error == 0) ||
        ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return asio::ssl::error::stream_truncated;
    }
    if (error == 0) {
        return asio::error::fault;
    }
    return {static_cast<int>(error), asio::error::get_ssl_category()};
}

asio::awaitable<error_code> TlsTransport::fill() {
    // OpenSSL asks for more only once the BIO has handed out everything.
    in_pos_ = in_end_ = 0;
    for (;;) {
        if (!in_) {
            in_ = ReadBuffer::take();
        }
        error_code ec;
        std::size_t n = socket_.read_some(asio::buffer(in_.data(), kReadBuffer), ec);
        if (!ec) {
            in_end_ = n;
            co_return error_code{};
        }
        if (ec == asio::error::eof) {
            eof_ = true;
            co_return error_code{};
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) {
            co_return ec;
        }
        // Back to the thread while the socket is quiet: a client that trickles its bytes holds
        // none, and the next connection to read on this thread takes it.
        in_ = ReadBuffer();
        auto [waited] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, as_result);
        if (waited) {
            co_return waited;
        }
    }
}

asio::awaitable<error_code> TlsTransport::handshake() {
    for (;;) {
        ERR_clear_error();
        int result = SSL_do_handshake(ssl_.get());
        bool wants_more = result != 1 && SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ;
        error_code ec = result == 1 || wants_more ? error_code{} : failure(result);
        give_back_if_drained();
        // Our flight, or the alert that tells the client why the handshake failed.
        if (auto sent = co_await flush(); sent && !ec) {
            co_return sent;
        }
        if (!wants_more) {
            co_return ec;
        }
        if (auto filled = co_await fill()) {
            co_return filled;
        }
    }
}

asio::awaitable<IoResult> TlsTransport::read_some(std::span<std::uint8_t> out) {
    for (;;) {
        // Decrypts every record the buffer holds, so one wake-up serves them all.
        IoResult read = read_buffered(out);
        if (read.bytes > 0 || read.ec) {
            co_await send_owed();
            co_return read;
        }
        if (auto ec = co_await wait_readable()) {
            co_return IoResult{ec, 0};
        }
    }
}

IoResult TlsTransport::read_buffered(std::span<std::uint8_t> out) {
    std::size_t total = 0;
    // Once per call: the loop ends at the first failure, the only thing that leaves errors.
    ERR_clear_error();
    while (total < out.size()) {
        std::size_t n = 0;
        int result = SSL_read_ex(ssl_.get(), out.data() + total, out.size() - total, &n);
        if (result != 1) {
            if (total > 0 || SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ) {
                break;
            }
            return IoResult{failure(result), 0};
        }
        total += n;
    }
    give_back_if_drained();
    return IoResult{{}, total};
}

void TlsTransport::give_back_if_drained() {
    if (in_pos_ == in_end_) {
        in_ = ReadBuffer();
    }
}

asio::awaitable<void> TlsTransport::send_owed() {
    if (!out_.empty() && !writing_) {
        // Rare: a reply OpenSSL owes (a key update). A write error shows in the next write;
        // reading goes on as long as it can.
        (void)co_await flush();
    }
}

asio::awaitable<error_code> TlsTransport::wait_readable() {
    co_await send_owed();
    if (in_pos_ < in_end_ || eof_) {
        co_return error_code{};
    }
    co_return co_await fill();
}

asio::awaitable<error_code> TlsTransport::wait_for_data() {
    if (decrypted_waiting() || eof_) {
        co_return error_code{};
    }
    if (!writing_ && out_.empty()) {
        // Their memory too: assigning {} would keep the capacity.
        out_ = std::vector<std::uint8_t>();
        sending_ = std::vector<std::uint8_t>();
    }
    co_return co_await fill();
}

asio::awaitable<error_code> TlsTransport::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (write_error_) {
            co_return write_error_;
        }
        ERR_clear_error();
        std::size_t n = 0;
        std::size_t piece = std::min(bytes.size(), kWriteBatch);
        if (SSL_write_ex(ssl_.get(), bytes.data(), piece, &n) != 1) {
            co_return failure(0);
        }
        bytes = bytes.subspan(n);
        if (out_.size() >= kWriteBatch) {
            if (auto ec = co_await flush()) {
                co_return ec;
            }
        }
    }
    co_return co_await flush();
}

asio::awaitable<error_code> TlsTransport::write(std::string_view bytes) {
    co_return co_await write(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

asio::awaitable<error_code> TlsTransport::flush() {
    while (writing_) {
        // Another caller is sending; it also sends what we added before it stops.
        auto [ec] = co_await write_done_.async_wait(as_result);
        if (writing_) {
            co_return ec ? ec : asio::error::operation_aborted;
        }
    }
    if (write_error_ || out_.empty()) {
        co_return write_error_;
    }
    writing_ = true;
    while (!out_.empty() && !write_error_) {
        sending_.swap(out_);
        auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(sending_), as_result);
        write_error_ = ec;
        sending_.clear();
    }
    writing_ = false;
    write_done_.cancel();
    co_return write_error_;
}

}  // namespace marvolin::server
