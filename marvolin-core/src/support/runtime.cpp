#include "support/runtime.hpp"

#include <algorithm>

#include "support/log.hpp"

namespace marvolin {

namespace {

constexpr std::string_view kTarget = "marvolin_core::runtime";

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
    : io_(std::make_unique<asio::io_context>(static_cast<int>(worker_count(options.workers)))),
      pool_(options.blocking_threads != 0 ? options.blocking_threads : 16) {
    work_.emplace(io_->get_executor());
    const unsigned n = worker_count(options.workers);
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        workers_.emplace_back([io = io_.get()] { io->run(); });
    }
}

Runtime::~Runtime() {
    stop();
}

asio::any_io_executor Runtime::executor() {
    return io_->get_executor();
}

void Runtime::spawn(asio::awaitable<void> aw) {
    std::lock_guard lock(stop_mutex_);
    if (!accepting_) {
        return;  // a task started during shutdown would be destroyed unrun anyway
    }
    asio::co_spawn(*io_, std::move(aw), [](std::exception_ptr e) {
        if (e) {
            log::error(kTarget, "task ended with an error",
                       {log::display("error", detail::job_error_from(e).message)});
        }
    });
}

bool Runtime::in_worker_thread() const {
    return io_ && io_->get_executor().running_in_this_thread();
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
    work_.reset();
    io_->stop();
    for (auto& t : workers_) {
        t.join();
    }
    workers_.clear();
    // Destroys the tasks that never ended, and with them what they hold.
    io_.reset();
}

}  // namespace marvolin
