// File work that the upload handlers hand to the blocking pool.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "support/error.hpp"
#include "support/runtime.hpp"

namespace marvolin::server {

inline constexpr std::string_view kHandlersTarget = "marvolin_core::server::handlers";

// Jobs are named locals moved into the call: GCC 12 destroys a temporary argument of a
// coroutine call inside co_await twice.
//
// Runs F, which returns a Result<T>, on the blocking pool. A job that could not deliver its
// result takes the road of any other I/O failure, as the error "background task failed".
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<R> run_file_job(Runtime& runtime, F f) {
    auto result = co_await runtime.run_blocking(std::move(f));
    if (!result) {
        co_return R(fail(IoError::other("background task failed")));
    }
    co_return std::move(*result);
}

}  // namespace marvolin::server
