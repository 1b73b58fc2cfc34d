// A broadcast channel: every receiver gets, in send order, each value sent after it
// subscribed. The channel keeps the most recent CAPACITY values; a receiver that falls further
// behind is told once how many it lost and then goes on with the oldest value still held.
// Once the sender is gone and a receiver has drained what is held, it gets "closed". A
// receiver holds only the channel, never the sender's owner.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "support/error.hpp"
#include "support/wait_list.hpp"

namespace marvolin::broadcast {

namespace asio = boost::asio;

inline constexpr std::size_t kDefaultCapacity = 64;

struct RecvError {
    enum class Kind {
        lagged,   // `missed` values were lost; the next receive goes on with the oldest held
        closed,   // the sender is gone and nothing is left
        empty,    // only from try_recv: nothing there yet
        timeout,  // only from recv_for
    };
    Kind kind;
    std::uint64_t missed = 0;

    friend bool operator==(const RecvError&, const RecvError&) = default;
};

namespace detail {

template <class T>
struct Shared {
    explicit Shared(std::size_t capacity) : capacity(capacity) {}

    std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> held;           // the most recent values, oldest first
    std::uint64_t first_seq = 0;  // sequence number of held.front()
    std::size_t receivers = 0;
    bool closed = false;
    marvolin::detail::WaitList waiters;

    std::uint64_t end_seq() const { return first_seq + held.size(); }
};

}  // namespace detail

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
        std::lock_guard lock(shared_->mutex);
        ++shared_->receivers;
        next_ = shared_->end_seq();
    }
    ~Receiver() { release(); }
    Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)), next_(other.next_) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
            next_ = other.next_;
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // A new receiver of the same channel that gets what is sent from now on.
    Receiver resubscribe() const { return Receiver(shared_); }

    asio::awaitable<Result<T, RecvError>> recv() {
        auto& s = *shared_;
        co_return co_await s.waiters.wait(s.mutex, [this] { return take(); });
    }
    // For a plain thread: the next value, waiting at most TIMEOUT.
    Result<T, RecvError> recv_for(std::chrono::nanoseconds timeout) {
        auto& s = *shared_;
        if (auto r = s.waiters.wait_for(s.mutex, timeout, [this] { return take(); })) {
            return std::move(*r);
        }
        return fail(RecvError{RecvError::Kind::timeout});
    }
    // The next value if one is there, without waiting.
    Result<T, RecvError> try_recv() {
        std::lock_guard lock(shared_->mutex);
        if (auto r = take()) {
            return std::move(*r);
        }
        return fail(RecvError{RecvError::Kind::empty});
    }

private:
    // Under the channel's lock.
    std::optional<Result<T, RecvError>> take() {
        auto& s = *shared_;
        if (next_ < s.first_seq) {
            const std::uint64_t missed = s.first_seq - next_;
            next_ = s.first_seq;
            return Result<T, RecvError>{tl::unexpect, RecvError{RecvError::Kind::lagged, missed}};
        }
        if (next_ < s.end_seq()) {
            T value = s.held[static_cast<std::size_t>(next_ - s.first_seq)];
            ++next_;
            return Result<T, RecvError>{std::move(value)};
        }
        if (s.closed) {
            return Result<T, RecvError>{tl::unexpect, RecvError{RecvError::Kind::closed}};
        }
        return std::nullopt;
    }

    void release() {
        if (!shared_) {
            return;  // moved from
        }
        std::lock_guard lock(shared_->mutex);
        if (--shared_->receivers == 0) {
            // Nobody can read them any more.
            shared_->first_seq = shared_->end_seq();
            shared_->held.clear();
        }
    }

    std::shared_ptr<detail::Shared<T>> shared_;
    std::uint64_t next_ = 0;
};

template <class T>
class Sender {
public:
    explicit Sender(std::size_t capacity = kDefaultCapacity)
        : shared_(std::make_shared<detail::Shared<T>>(capacity)) {}
    ~Sender() { close(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Hands VALUE to every current receiver and returns how many there were; with none the
    // value is dropped.
    std::size_t send(T value) {
        auto& s = *shared_;
        std::lock_guard lock(s.mutex);
        if (s.receivers == 0) {
            return 0;
        }
        s.held.push_back(std::move(value));
        if (s.held.size() > s.capacity) {
            s.held.pop_front();
            ++s.first_seq;
        }
        s.waiters.wake_all();
        return s.receivers;
    }

    // A receiver of the values sent after this call.
    Receiver<T> subscribe() const { return Receiver<T>(shared_); }

    std::size_t receiver_count() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->receivers;
    }

private:
    void close() {
        if (!shared_) {
            return;  // moved from
        }
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->waiters.wake_all();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

}  // namespace marvolin::broadcast
