// The waiting machinery shared by the watch and broadcast channels: coroutines park on a
// one-slot signal channel of their own executor, plain threads on a condition variable. The
// channel's state is always checked under the channel's own mutex, so a wake-up only means
// "look again".
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace marvolin::detail {

namespace asio = boost::asio;

class WaitList {
public:
    using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    // All three with the owner's mutex held.
    void add(Signal* s) { signals_.push_back(s); }
    void remove(Signal* s) { std::erase(signals_, s); }
    void wake_all() {
        for (Signal* s : signals_) {
            // A full slot already holds a wake-up; several publications may wake a waiter once.
            s->try_send(boost::system::error_code{});
        }
        blocked_.notify_all();
    }

    // Waits in a coroutine until TRY_TAKE, called under MUTEX, gives a value. Cancellation of
    // the awaiting operation ends the wait with an exception, as asio's own operations do.
    template <class Mutex, class TryTake>
    auto wait(Mutex& mutex, TryTake try_take)
        -> asio::awaitable<typename std::invoke_result_t<TryTake&>::value_type> {
        auto ex = co_await asio::this_coro::executor;
        Signal signal(ex, 1);
        {
            std::unique_lock lock(mutex);
            if (auto v = try_take()) {
                co_return std::move(*v);
            }
            add(&signal);
        }
        Registration<Mutex> registered{mutex, *this, &signal};
        for (;;) {
            auto [ec] = co_await signal.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                throw boost::system::system_error(ec);
            }
            std::unique_lock lock(mutex);
            if (auto v = try_take()) {
                co_return std::move(*v);
            }
        }
    }

    // Waits on a plain thread for at most TIMEOUT; none when the time ran out.
    template <class Mutex, class TryTake>
    auto wait_for(Mutex& mutex, std::chrono::nanoseconds timeout, TryTake try_take)
        -> std::invoke_result_t<TryTake&> {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(mutex);
        for (;;) {
            if (auto v = try_take()) {
                return v;
            }
            if (blocked_.wait_until(lock, deadline) == std::cv_status::timeout) {
                return try_take();
            }
        }
    }

private:
    // Unregisters the signal when the wait ends, also when its coroutine is destroyed.
    template <class Mutex>
    struct Registration {
        Mutex& mutex;
        WaitList& list;
        Signal* signal;
        ~Registration() {
            std::unique_lock lock(mutex);
            list.remove(signal);
        }
    };

    std::vector<Signal*> signals_;
    std::condition_variable_any blocked_;
};

}  // namespace marvolin::detail
