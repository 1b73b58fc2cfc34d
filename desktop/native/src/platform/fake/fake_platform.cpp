/*
 * Stands in for the platform in tests, with scripted answers and recorded calls kept in memory.
 * Nothing waits for real time: FakeSleeper::advance moves the fake clock and ends the sleeps that
 * have come due, and jobs posted to the main thread wait for run_pending. State is guarded by
 * mutexes, but jobs are run and sleeps ended after the fake's own lock is released, so the code
 * they start can call back into it.
 */
#include "platform/fake/fake_platform.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace marvolin::desktop::platform::fake {

namespace asio = boost::asio;

std::optional<std::string> FakeEnvironment::get(std::string_view name) const {
    std::lock_guard lock(mutex_);
    // Noted before the lookup, so variables that are not set appear among the reads as well.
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
            // Taken out under the lock and run without it, so a job can post more. Those run in
            // the next round of the same call: two jobs of which one posts a third give 3. A job
            // that keeps posting itself would never let this return.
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

// A timer that only the fake clock ends. The waiting task is the timer's pending handler, so it
// is owned by the executor's context and not by the sleeper.
struct FakeSleeper::Parked {
    // With the latest possible expiry the timer does not run out by itself.
    explicit Parked(const asio::any_io_executor& executor)
        : timer(executor, asio::steady_timer::time_point::max()) {}

    // Ends the sleep whether or not its wait has begun: a wait begun later finds the timer
    // expired and completes at once.
    void end() {
        std::lock_guard lock(mutex);
        // Changing the expiry also cancels a wait in progress, and that is what wakes a sleeping
        // task.
        timer.expires_at(asio::steady_timer::time_point::min());
    }

    std::mutex mutex;  // the timer is set from the test's thread and waited on by the task's
    asio::steady_timer timer;
};

void FakeSleeper::add(std::chrono::nanoseconds d, const std::shared_ptr<Parked>& parked) {
    std::unique_lock lock(mutex_);
    requested_.push_back(d);
    auto deadline = clock_->monotonic_now() + d;
    // A sleep of zero or less is due already, so it ends without an advance and never joins the
    // waiters. It is still listed in requested_.
    if (deadline <= clock_->monotonic_now()) {
        lock.unlock();
        parked->end();
        return;
    }
    waiters_.push_back(Waiter{deadline, parked});
}

asio::awaitable<void> FakeSleeper::sleep_for(std::chrono::nanoseconds d) {
    auto parked = std::make_shared<Parked>(co_await asio::this_coro::executor);
    // The deadline counts from here, when the coroutine runs, and not from the call that created
    // it. An advance made before this point does not shorten the sleep.
    add(d, parked);
    boost::system::error_code ended;  // operation_aborted when the wait had begun
    // Without the redirect, a cancelled wait would throw out of the co_await. The code is left
    // unread because the sleep is over either way.
    auto token = asio::redirect_error(asio::use_awaitable, ended);
    // Starting the wait in this function keeps the timer's mutex held just for async_wait. A lock
    // held across the co_await would stay taken during the sleep and block end().
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [&parked](auto handler) {
            std::lock_guard lock(parked->mutex);
            parked->timer.async_wait(std::move(handler));
        },
        token);
}

void FakeSleeper::advance(std::chrono::nanoseconds d) {
    std::vector<std::shared_ptr<Parked>> due;
    {
        std::lock_guard lock(mutex_);
        // Moved under the lock that add also takes, so a new sleep gets its deadline from the old
        // time or the new one and is not missed in between.
        clock_->advance(d);
        auto now = clock_->monotonic_now();
        std::erase_if(waiters_, [&](Waiter& w) {
            // A deadline equal to now is due: with sleeps of 5 s and 10 s, advancing by 5 s ends
            // the first and leaves the second waiting for 5 s more.
            if (w.deadline > now) {
                return false;
            }
            // A sleep whose task was destroyed has nothing left to wake.
            if (auto parked = w.parked.lock()) {
                due.push_back(std::move(parked));
            }
            return true;
        });
    }
    // Ends them in the order they were added, not by deadline.
    for (auto& parked : due) {
        parked->end();
    }
}

std::size_t FakeSleeper::sleeping() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        waiters_.begin(), waiters_.end(), [](const Waiter& w) { return !w.parked.expired(); }));
}

std::vector<std::chrono::nanoseconds> FakeSleeper::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

namespace {

class FakeAppendFile final : public AppendFile {
public:
    using Append = std::function<void(std::string_view)>;
    explicit FakeAppendFile(Append append) : append_(std::move(append)) {}
    Result<void> append(std::string_view bytes) override {
        append_(bytes);
        return {};
    }

private:
    Append append_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> FakeFiles::open_append(
    const std::filesystem::path& path) const {
    std::lock_guard lock(state_->mutex);
    // Paths are compared as written, so refusing "a/b" does not refuse "a/./b". A refused open is
    // not listed in opened(), and a file opened before the refusal can still be appended to.
    if (std::find(state_->refused.begin(), state_->refused.end(), path) != state_->refused.end()) {
        return fail(IoError::from_errno(EACCES));
    }
    state_->opened.push_back(path);
    // Creates an empty entry for a new path and leaves existing contents alone.
    state_->contents.try_emplace(path);
    // The file shares the state, so it can outlive the FakeFiles, and each append takes the lock
    // anew.
    return std::make_unique<FakeAppendFile>([state = state_, path](std::string_view bytes) {
        std::lock_guard lock(state->mutex);
        state->contents[path].append(bytes);
    });
}

void FakeFiles::refuse(const std::filesystem::path& path) {
    std::lock_guard lock(state_->mutex);
    state_->refused.push_back(path);
}

std::string FakeFiles::contents(const std::filesystem::path& path) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->contents.find(path);
    // A file never opened and an empty one both give an empty string; opened() tells them apart.
    return it == state_->contents.end() ? std::string() : it->second;
}

std::vector<std::filesystem::path> FakeFiles::opened() const {
    std::lock_guard lock(state_->mutex);
    return state_->opened;
}

Result<void, ThreadError> FakeThreadRunner::run_and_wait(std::string_view name,
                                                         std::size_t stack_bytes,
                                                         std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        last_name_ = name;
        last_stack_bytes_ = stack_bytes;
        // The name and stack size are recorded even when the start fails, but the job is then not
        // run.
        if (failure_) {
            return fail(ThreadError{*failure_});
        }
    }
    // Runs the job on a real thread outside the lock, so it can use this runner itself. The stack
    // size is not applied, and an exception leaving the job would end the process.
    std::thread(std::move(job)).join();
    return {};
}

void FakeThreadRunner::fail_with(std::string message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

std::string FakeThreadRunner::last_name() const {
    std::lock_guard lock(mutex_);
    return last_name_;
}

std::size_t FakeThreadRunner::last_stack_bytes() const {
    std::lock_guard lock(mutex_);
    return last_stack_bytes_;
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
        .files = files,
        .library_logs = library_logs,
        .threads = threads,
    };
}

}  // namespace marvolin::desktop::platform::fake
