// A time limit on the operations of one socket: when it passes, every pending operation on
// the socket is cancelled, and the owner learns through fired() why its read failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace marvolin::server {

// A time limit on each of many waits on one socket, for body reads that come in quick
// succession: a wait only moves the expiry, and the timer, armed at most once per limit, looks
// again when it wakes. Arming a timer per read would cost a system call per read.
class IdleDeadline {
public:
    explicit IdleDeadline(boost::asio::ip::tcp::socket& socket)
        : state_(std::make_shared<State>(socket)) {}
    // One limit for everything until the object goes: when it passes, every pending operation
    // on the socket is cancelled.
    IdleDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::steady_clock::duration limit)
        : IdleDeadline(socket) {
        start(limit);
    }
    ~IdleDeadline() {
        state_->socket = nullptr;
        state_->timer.cancel();
    }
    IdleDeadline(const IdleDeadline&) = delete;
    IdleDeadline& operator=(const IdleDeadline&) = delete;

    // A wait of at most LIMIT begins.
    void start(std::chrono::steady_clock::duration limit) {
        state_->expiry = std::chrono::steady_clock::now() + limit;
        state_->waiting = true;
        if (!state_->timer_running || state_->expiry < state_->timer.expiry()) {
            arm(state_);
        }
    }
    // The wait ended in time.
    void finish() { state_->waiting = false; }
    bool fired() const { return state_->fired; }

private:
    struct State {
        explicit State(boost::asio::ip::tcp::socket& s) : socket(&s), timer(s.get_executor()) {}
        boost::asio::ip::tcp::socket* socket;  // null once the owner is gone
        boost::asio::steady_timer timer;
        std::chrono::steady_clock::time_point expiry;
        std::uint64_t generation = 0;  // tells a superseded timer wait apart
        bool waiting = false;
        bool timer_running = false;
        bool fired = false;
    };

    static void arm(const std::shared_ptr<State>& state) {
        state->timer_running = true;
        state->timer.expires_at(state->expiry);
        state->timer.async_wait(
            [state, generation = ++state->generation](boost::system::error_code ec) {
                if (generation != state->generation || state->socket == nullptr) {
                    return;
                }
                state->timer_running = false;
                if (ec || !state->waiting) {
                    return;
                }
                if (std::chrono::steady_clock::now() < state->expiry) {
                    arm(state);
                    return;
                }
                state->fired = true;
                boost::system::error_code ignored;
                state->socket->cancel(ignored);
            });
    }

    std::shared_ptr<State> state_;
};

// The peer closed the connection (with or without a TLS close_notify): an end, not a fault.
inline bool is_peer_close(const boost::system::error_code& ec) {
    return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
}

}  // namespace marvolin::server
