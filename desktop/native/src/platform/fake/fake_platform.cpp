#include "platform/fake/fake_platform.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace marvolin::desktop::platform::fake {

namespace asio = boost::asio;

std::optional<std::string> FakeEnvironment::get(std::string_view name) const {
    std::lock_guard lock(mutex_);
    reads_.emplace_back(name);
    auto it = values_.find(name);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void FakeEnvironment::set(std::string_view name, std::string_view value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(name), std::string(value));
}

void FakeEnvironment::unset(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(name); it != values_.end()) {
        values_.erase(it);
    }
}

std::vector<std::string> FakeEnvironment::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::vector<std::string> FakePreferredLanguages::preferred_ui_languages() const {
    std::lock_guard lock(mutex_);
    ++calls_;
    return languages_;
}

std::size_t FakePreferredLanguages::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeMainThread::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
}

std::size_t FakeMainThread::run_pending() {
    std::size_t ran = 0;
    for (;;) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(jobs_);
        }
        if (batch.empty()) {
            return ran;
        }
        for (auto& job : batch) {
            job();
            ++ran;
        }
    }
}

std::size_t FakeMainThread::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void FakeSleeper::add(std::chrono::nanoseconds d, std::function<void()> wake) {
    std::unique_lock lock(mutex_);
    requested_.push_back(d);
    auto deadline = clock_->monotonic_now() + d;
    if (deadline <= clock_->monotonic_now()) {
        lock.unlock();
        wake();
        return;
    }
    waiters_.push_back(Waiter{deadline, std::move(wake)});
}

asio::awaitable<void> FakeSleeper::sleep_for(std::chrono::nanoseconds d) {
    auto initiate = [this, d](auto handler) {
        using Handler = decltype(handler);
        // The handler and the work that keeps its executor running until it is woken; shared
        // because std::function needs a copyable target.
        struct Pending {
            asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
            Handler handler;
        };
        auto pending = std::make_shared<Pending>(Pending{
            asio::make_work_guard(asio::get_associated_executor(handler)), std::move(handler)});
        add(d, [pending] {
            auto ex = pending->work.get_executor();
            asio::post(ex, [pending] { std::move(pending->handler)(); });
            pending->work.reset();
        });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate,
                                                                         asio::use_awaitable);
}

void FakeSleeper::advance(std::chrono::nanoseconds d) {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        clock_->advance(d);
        auto now = clock_->monotonic_now();
        std::erase_if(waiters_, [&](Waiter& w) {
            if (w.deadline > now) {
                return false;
            }
            due.push_back(std::move(w.wake));
            return true;
        });
    }
    for (auto& wake : due) {
        wake();
    }
}

std::size_t FakeSleeper::sleeping() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

std::vector<std::chrono::nanoseconds> FakeSleeper::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

Platform FakePlatform::platform() const {
    return Platform{
        .environment = environment,
        .executable = executable,
        .package = package,
        .languages = languages,
        .main_thread = main_thread,
        .clock = clock,
        .sleeper = sleeper,
    };
}

}  // namespace marvolin::desktop::platform::fake
