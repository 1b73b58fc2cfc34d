// A watch channel: one sender keeps one current value; receivers learn that it changed.
// A new receiver counts the value present at subscription as seen. Several publications may
// wake a waiter once. When the sender is gone, waiting ends with "closed". A receiver holds
// only the channel, never the sender's owner.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "support/error.hpp"
#include "support/wait_list.hpp"

namespace marvolin::watch {

namespace asio = boost::asio;

enum class WaitError {
    closed,   // the sender is gone and the current value was already seen
    timeout,  // only from the waits of a plain thread
};

namespace detail {

template <class T>
struct Shared {
    explicit Shared(T initial) : value(std::move(initial)) {}

    mutable std::shared_mutex mutex;
    T value;
    std::uint64_t version = 0;  // counts stored values
    bool closed = false;
    marvolin::detail::WaitList waiters;
};

}  // namespace detail

// Read access to the current value; holds the channel's read lock, so keep it briefly and
// never across a wait.
template <class T>
class Ref {
public:
    Ref(std::shared_lock<std::shared_mutex> lock, const T& value)
        : lock_(std::move(lock)), value_(&value) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

private:
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
};

template <class T>
class Receiver {
public:
    Receiver(std::shared_ptr<detail::Shared<T>> shared, std::uint64_t seen)
        : shared_(std::move(shared)), seen_(seen) {}

    // The current value, without marking it seen.
    Ref<T> borrow() const {
        std::shared_lock lock(shared_->mutex);
        return Ref<T>(std::move(lock), shared_->value);
    }
    // The current value, marked as seen.
    Ref<T> borrow_and_update() {
        std::shared_lock lock(shared_->mutex);
        seen_ = shared_->version;
        return Ref<T>(std::move(lock), shared_->value);
    }
    // Marks the current value as seen without waiting.
    void mark_seen() {
        std::shared_lock lock(shared_->mutex);
        seen_ = shared_->version;
    }
    // Whether a value newer than the last one seen is stored.
    bool has_changed() const {
        std::shared_lock lock(shared_->mutex);
        return shared_->version != seen_;
    }
    bool is_closed() const {
        std::shared_lock lock(shared_->mutex);
        return shared_->closed;
    }

    // Waits until a value newer than the last one seen is stored and marks it seen; ends with
    // "closed" once the sender is gone and nothing new is left.
    asio::awaitable<Result<void, WaitError>> changed() {
        auto& s = *shared_;
        co_return co_await s.waiters.wait(s.mutex, [this] { return take_change(); });
    }
    // The same for a plain thread, waiting at most TIMEOUT.
    Result<void, WaitError> wait_changed_for(std::chrono::nanoseconds timeout) {
        auto& s = *shared_;
        if (auto r = s.waiters.wait_for(s.mutex, timeout, [this] { return take_change(); })) {
            return *r;
        }
        return fail(WaitError::timeout);
    }

private:
    // Under the channel's lock.
    std::optional<Result<void, WaitError>> take_change() {
        if (shared_->version != seen_) {
            seen_ = shared_->version;
            return Result<void, WaitError>{};
        }
        if (shared_->closed) {
            return Result<void, WaitError>{tl::unexpect, WaitError::closed};
        }
        return std::nullopt;
    }

    std::shared_ptr<detail::Shared<T>> shared_;
    std::uint64_t seen_;
};

template <class T>
class Sender {
public:
    explicit Sender(T initial) : shared_(std::make_shared<detail::Shared<T>>(std::move(initial))) {}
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

    // Stores VALUE and wakes every receiver; works with no receiver at all.
    void send(T value) {
        send_if_modified([&](T& current) {
            current = std::move(value);
            return true;
        });
    }
    // Lets MODIFY change the value in place under the write lock; receivers are woken only
    // when it answers true. Returns its answer.
    template <class F>
    bool send_if_modified(F modify) {
        std::unique_lock lock(shared_->mutex);
        if (!modify(shared_->value)) {
            return false;
        }
        ++shared_->version;
        shared_->waiters.wake_all();
        return true;
    }

    Ref<T> borrow() const {
        std::shared_lock lock(shared_->mutex);
        return Ref<T>(std::move(lock), shared_->value);
    }
    // A receiver for which the current value counts as seen.
    Receiver<T> subscribe() const {
        std::shared_lock lock(shared_->mutex);
        return Receiver<T>(shared_, shared_->version);
    }

private:
    void close() {
        if (!shared_) {
            return;  // moved from
        }
        std::unique_lock lock(shared_->mutex);
        shared_->closed = true;
        shared_->waiters.wake_all();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

}  // namespace marvolin::watch
