// The asynchronous runtime: worker threads that each run an io_context of their own for
// coroutine tasks, and a separate blocking pool for whole-file work and calls that may wait
// long. A task stays on the thread it was started on, so a connection's steps never hand over
// between threads.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/await_callback.hpp"
#include "support/error.hpp"

namespace marvolin {

namespace asio = boost::asio;

// Why a job or task did not hand back its value.
struct JobError {
    enum class Kind {
        failed,   // the work threw
        stopped,  // the runtime no longer takes work, or stopped before the work ended
        refused,  // waiting on the runtime from one of its own workers would deadlock
    };
    Kind kind = Kind::failed;
    std::string message;

    [[nodiscard]] std::string text() const;

    friend bool operator==(const JobError&, const JobError&) = default;
};

namespace detail {

JobError job_error_from(std::exception_ptr e);
JobError runtime_stopped();

// Runs F, turning an exception into a JobError.
template <class F, class T = std::invoke_result_t<F&>>
Result<T, JobError> run_caught(F& f) {
    try {
        if constexpr (std::is_void_v<T>) {
            f();
            return {};
        } else {
            return f();
        }
    } catch (...) {
        return fail(job_error_from(std::current_exception()));
    }
}

}  // namespace detail

class Runtime {
public:
    struct Options {
        unsigned workers = 0;           // 0: one per hardware thread, at least 2
        unsigned blocking_threads = 0;  // 0: 16
    };

    Runtime();
    explicit Runtime(Options options);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The workers' executors in turn, so that tasks spread over the threads.
    asio::any_io_executor executor();

    // Starts AW as a task of its own on the next worker, or on EXECUTOR (one of executor()'s).
    // A task that ends with an exception is logged.
    void spawn(asio::awaitable<void> aw);
    void spawn(const asio::any_io_executor& executor, asio::awaitable<void> aw);

    // Runs AW on the runtime and waits for its value on the calling thread, which must not be
    // one of the runtime's workers.
    template <class T>
    Result<T, JobError> block_on(asio::awaitable<T> aw);

    // Runs F on the blocking pool; the coroutine gets its value, or the error of a job that
    // threw or could not run because the runtime is stopping.
    template <class F, class T = std::invoke_result_t<F&>>
    asio::awaitable<Result<T, JobError>> run_blocking(F f);

    // The same for a plain thread: the future is always fulfilled, never broken.
    template <class F, class T = std::invoke_result_t<F&>>
    std::future<Result<T, JobError>> submit_blocking(F f);

    // Lets every accepted blocking job finish, then stops the workers and destroys the tasks
    // that have not ended. Idempotent; the destructor calls it. Never call it from a worker or
    // a blocking job.
    void stop();

private:
    // Posts JOB to the pool unless the runtime is stopping; false when it was refused.
    template <class Job>
    bool post_blocking(Job&& job);
    bool in_worker_thread() const;

    // An io_context whose tasks can be destroyed before any context is.
    struct WorkerContext : asio::io_context {
        using asio::execution_context::shutdown;
        using asio::io_context::io_context;
    };

    std::vector<std::unique_ptr<WorkerContext>> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
    std::atomic<std::size_t> next_context_{0};
    asio::thread_pool pool_;

    std::mutex stop_mutex_;  // orders every post against stop()
    bool accepting_ = true;
    bool stopped_ = false;
};

template <class Job>
bool Runtime::post_blocking(Job&& job) {
    std::lock_guard lock(stop_mutex_);
    if (!accepting_) {
        return false;
    }
    asio::post(pool_, std::forward<Job>(job));
    return true;
}

template <class F, class T>
asio::awaitable<Result<T, JobError>> Runtime::run_blocking(F f) {
    auto start = [this, job = std::optional<F>(std::move(f))](
                     std::function<void(Result<T, JobError>)> complete) mutable {
        // A refused job still answers, so no coroutine waits for ever.
        if (!post_blocking([complete, job = std::move(job)]() mutable {
                auto result = detail::run_caught(*job);
                // What the job holds is released before its caller resumes: the caller may
                // count on that (a transfer slot owned by a write, say).
                job.reset();
                complete(std::move(result));
            })) {
            complete(fail(detail::runtime_stopped()));
        }
    };
    co_return co_await await_callback<Result<T, JobError>>(std::move(start));
}

template <class F, class T>
std::future<Result<T, JobError>> Runtime::submit_blocking(F f) {
    auto promise = std::make_shared<std::promise<Result<T, JobError>>>();
    auto future = promise->get_future();
    if (!post_blocking([promise, job = std::optional<F>(std::move(f))]() mutable {
            auto result = detail::run_caught(*job);
            job.reset();
            promise->set_value(std::move(result));
        })) {
        promise->set_value(fail(detail::runtime_stopped()));
    }
    return future;
}

namespace detail {

template <class T>
asio::awaitable<void> deliver(asio::awaitable<T> aw,
                              std::shared_ptr<std::promise<Result<T, JobError>>> promise) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(aw);
            promise->set_value({});
        } else {
            promise->set_value(co_await std::move(aw));
        }
    } catch (...) {
        promise->set_value(fail(job_error_from(std::current_exception())));
    }
}

}  // namespace detail

template <class T>
Result<T, JobError> Runtime::block_on(asio::awaitable<T> aw) {
    if (in_worker_thread()) {
        return fail(JobError{JobError::Kind::refused, "block_on called on a runtime worker"});
    }
    auto promise = std::make_shared<std::promise<Result<T, JobError>>>();
    auto future = promise->get_future();
    {
        std::lock_guard lock(stop_mutex_);
        if (!accepting_) {
            return fail(detail::runtime_stopped());
        }
        asio::co_spawn(executor(), detail::deliver(std::move(aw), std::move(promise)),
                       asio::detached);
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The task was destroyed by stop() before it ended.
        return fail(detail::runtime_stopped());
    }
}

}  // namespace marvolin
