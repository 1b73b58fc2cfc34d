// A server's stop as the waits of its listener and connections meet it. The server's one
// watcher of the shutdown channel ends, at the stop, every wait that must not outlast it (the
// accept, a connection's wait for its next request or for the rest of a head) by cancelling
// it; the wait then ends as any cancelled operation does. Racing each such wait against a wait
// on the channel instead cost two coroutines per wait, and ended the loser with an exception.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "support/watch.hpp"

namespace marvolin::server {

namespace asio = boost::asio;

class StopSignal : public std::enable_shared_from_this<StopSignal> {
public:
    // Ends a wait; runs on the executor the wait was enlisted with.
    using Cancel = std::function<void()>;

    // A wait enlisted for the stop, until this goes.
    class Waiting {
    public:
        Waiting() = default;
        ~Waiting() { leave(); }
        Waiting(Waiting&& other) noexcept
            : signal_(std::exchange(other.signal_, nullptr)), id_(other.id_) {}
        Waiting& operator=(Waiting&& other) noexcept {
            std::swap(signal_, other.signal_);
            std::swap(id_, other.id_);
            return *this;
        }

        // False when the server had stopped already: nothing is to be waited for.
        explicit operator bool() const { return signal_ != nullptr; }

    private:
        friend class StopSignal;
        Waiting(StopSignal* signal, std::uint64_t id) : signal_(signal), id_(id) {}
        void leave();

        StopSignal* signal_ = nullptr;
        std::uint64_t id_ = 0;
    };

    // Enlists a wait about to begin on EXECUTOR: at the stop CANCEL runs there, unless the
    // wait has ended by then. The signal must outlive what this returns.
    Waiting enlist(const asio::any_io_executor& executor, Cancel cancel);
    bool stopped() const;
    // Cancels every wait enlisted now or later. Only the first call does anything.
    void stop();

private:
    struct Entry {
        asio::any_io_executor executor;
        Cancel cancel;
    };
    void cancel_if_waiting(std::uint64_t id);

    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::uint64_t next_id_ = 0;
    std::unordered_map<std::uint64_t, Entry> waiting_;
};

// Whether a server's shutdown signal says stop: true was sent, or the handle is gone. The two
// checks take the channel's lock one after the other, never nested.
inline bool stop_requested(const watch::Receiver<bool>& shutdown) {
    return shutdown.is_closed() || *shutdown.borrow();
}

// Waits on SHUTDOWN until it says stop, then stops SIGNAL.
asio::awaitable<void> watch_for_stop(std::shared_ptr<StopSignal> signal,
                                     watch::Receiver<bool> shutdown);

}  // namespace marvolin::server
