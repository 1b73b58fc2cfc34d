// A time limit on the operations of one socket: when it passes, every pending operation on
// the socket is cancelled, and the owner learns through fired() why its read failed.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace marvolin::server {

class Deadline {
public:
    Deadline(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration limit)
        : timer_(socket.get_executor()), state_(std::make_shared<State>()) {
        timer_.expires_after(limit);
        timer_.async_wait([&socket, state = state_](boost::system::error_code ec) {
            // ARMED is false once the owner is gone: the socket may be gone with it.
            if (!ec && state->armed) {
                state->fired = true;
                boost::system::error_code ignored;
                socket.cancel(ignored);
            }
        });
    }
    ~Deadline() {
        state_->armed = false;
        timer_.cancel();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool fired() const { return state_->fired; }

private:
    struct State {
        bool armed = true;
        bool fired = false;
    };
    boost::asio::steady_timer timer_;
    std::shared_ptr<State> state_;
};

// The peer closed the connection (with or without a TLS close_notify): an end, not a fault.
inline bool is_peer_close(const boost::system::error_code& ec) {
    return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
}

}  // namespace marvolin::server
