// Awaiting something that completes through a plain callback, called from any thread: the
// coroutine resumes on its own executor, which is kept running until then.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace marvolin {

// START gets a copyable callback taking ARGS; calling it once ends the wait with those values
// (awaitable<void> without ARGS, awaitable<T> with one).
template <typename... Args, typename Start>
auto await_callback(Start start) {
    namespace asio = boost::asio;
    auto initiate = [start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        // Shared because std::function needs a copyable target.
        struct Pending {
            asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
            Handler handler;
        };
        auto pending = std::make_shared<Pending>(Pending{
            asio::make_work_guard(asio::get_associated_executor(handler)), std::move(handler)});
        start(std::function<void(Args...)>([pending](Args... values) {
            auto executor = pending->work.get_executor();
            asio::post(executor, [pending, ... values = std::move(values)]() mutable {
                std::move(pending->handler)(std::move(values)...);
            });
            pending->work.reset();
        }));
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void(Args...)>(std::move(initiate),
                                                                              asio::use_awaitable);
}

}  // namespace marvolin
