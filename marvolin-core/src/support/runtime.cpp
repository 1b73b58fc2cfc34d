#include "support/runtime.hpp"

#include <algorithm>

#include "support/log.hpp"
#include "support/log_targets.hpp"

namespace marvolin {

namespace {

unsigned worker_count(unsigned wanted) {
    if (wanted != 0) {
        return wanted;
    }
    return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

std::string JobError::text() const {
    switch (kind) {
        case Kind::failed:
            return "job failed: " + message;
        case Kind::stopped:
            return "job not run: " + message;
        case Kind::refused:
            return "job refused: " + message;
    }
    return message;
}

namespace detail {

JobError job_error_from(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return JobError{JobError::Kind::failed, ex.what()};
    } catch (...) {
        return JobError{JobError::Kind::failed, "unknown exception"};
    }
}

JobError runtime_stopped() {
    return JobError{JobError::Kind::stopped, "runtime stopped"};
}

}  // namespace detail

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : pool_(options.blocking_threads != 0 ? options.blocking_threads : 16) {
    const unsigned n = worker_count(options.workers);
    contexts_.reserve(n);
    work_.reserve(n);
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        // One thread per context: the scheduler need not wake other threads for new work.
        contexts_.push_back(std::make_unique<WorkerContext>(1));
        work_.push_back(asio::make_work_guard(*contexts_.back()));
        workers_.emplace_back([io = contexts_.back().get()] { io->run(); });
    }
}

Runtime::~Runtime() {
    stop();
}

asio::any_io_executor Runtime::executor() {
    std::size_t i = next_context_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
    return contexts_[i]->get_executor();
}

void Runtime::spawn(asio::awaitable<void> aw) {
    spawn(executor(), std::move(aw));
}

void Runtime::spawn(const asio::any_io_executor& executor, asio::awaitable<void> aw) {
    std::lock_guard lock(stop_mutex_);
    if (!accepting_) {
        return;  // a task started during shutdown would be destroyed unrun anyway
    }
    // Posted, so that the task never starts inline while this lock is held.
    asio::post(executor, [executor, aw = std::move(aw)]() mutable {
        asio::co_spawn(executor, std::move(aw), [](std::exception_ptr e) {
            if (e) {
                log::error(log::target::runtime, "task ended with an error",
                           {log::display("error", detail::job_error_from(e).message)});
            }
        });
    });
}

bool Runtime::in_worker_thread() const {
    return std::any_of(contexts_.begin(), contexts_.end(), [](const auto& io) {
        return io && io->get_executor().running_in_this_thread();
    });
}

void Runtime::stop() {
    {
        std::lock_guard lock(stop_mutex_);
        if (stopped_) {
            return;
        }
        accepting_ = false;
        stopped_ = true;
    }
    // Accepted jobs run to the end while the workers still take their answers.
    pool_.join();
    work_.clear();
    for (auto& io : contexts_) {
        io->stop();
    }
    for (auto& t : workers_) {
        t.join();
    }
    workers_.clear();
    // Destroys the tasks that never ended, and with them what they hold, while every context's
    // services still exist: a task on one worker can hold a socket of another.
    for (auto& io : contexts_) {
        io->shutdown();
    }
    contexts_.clear();
}

}  // namespace marvolin
