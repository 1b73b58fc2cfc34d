// Recording stand-ins of the platform layer for tests: values are set by hand, calls are
// counted, and time moves only when the test advances it.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/platform.hpp"

namespace marvolin::desktop::platform::fake {

class FakeEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override;
    void set(std::string_view name, std::string_view value);
    void unset(std::string_view name);
    // The names asked for, in order.
    std::vector<std::string> reads() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> values_;
    mutable std::vector<std::string> reads_;
};

class FakeExecutablePath final : public ExecutablePath {
public:
    explicit FakeExecutablePath(std::filesystem::path path = "/opt/marvolin/marvolin-desktop")
        : path_(std::move(path)) {}
    Result<std::filesystem::path> executable_path() const override { return path_; }

private:
    std::filesystem::path path_;
};

class FakePackageIdentity final : public PackageIdentity {
public:
    explicit FakePackageIdentity(bool packaged = false) : packaged_(packaged) {}
    bool is_packaged() const override { return packaged_; }

private:
    bool packaged_;
};

class FakePreferredLanguages final : public PreferredLanguages {
public:
    explicit FakePreferredLanguages(std::vector<std::string> languages = {})
        : languages_(std::move(languages)) {}
    std::vector<std::string> preferred_ui_languages() const override;
    std::size_t calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> languages_;
    mutable std::size_t calls_ = 0;
};

// Keeps posted jobs until the test runs them, as if on the main thread.
class FakeMainThread final : public MainThreadPoster {
public:
    void post(std::function<void()> job) override;
    // Runs the jobs queued so far, and those they post, in order; returns how many ran.
    std::size_t run_pending();
    std::size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> jobs_;
};

// Sleeps that end when the test advances the fake clock past their deadline. As with a real
// timer, a waiting sleep is held by its executor's context and not by the sleeper, so a context
// that shuts down destroys the tasks waiting here.
class FakeSleeper final : public Sleeper {
public:
    explicit FakeSleeper(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}

    boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) override;
    const Clock& clock() const override { return *clock_; }

    // Moves the clock on by D and wakes, on their own executors, the sleeps now due.
    void advance(std::chrono::nanoseconds d);
    // Sleeps waiting now.
    std::size_t sleeping() const;
    // The durations asked for, in order.
    std::vector<std::chrono::nanoseconds> requested() const;

private:
    struct Parked;
    struct Waiter {
        MonotonicInstant deadline;
        std::weak_ptr<Parked> parked;
    };
    // Registers a sleep of D, or ends it at once when it is due already.
    void add(std::chrono::nanoseconds d, const std::shared_ptr<Parked>& parked);

    std::shared_ptr<FakeClock> clock_;
    mutable std::mutex mutex_;
    std::vector<Waiter> waiters_;
    std::vector<std::chrono::nanoseconds> requested_;
};

// Files kept in memory; a path can be made to fail to open.
class FakeFiles final : public AppendFileOpener {
public:
    Result<std::unique_ptr<AppendFile>> open_append(
        const std::filesystem::path& path) const override;
    // Opening PATH fails from now on.
    void refuse(const std::filesystem::path& path);
    // What was appended to PATH, in order.
    std::string contents(const std::filesystem::path& path) const;
    // The paths opened, in order.
    std::vector<std::filesystem::path> opened() const;

private:
    struct State {
        std::mutex mutex;
        std::map<std::filesystem::path, std::string> contents;
        std::vector<std::filesystem::path> refused;
        std::vector<std::filesystem::path> opened;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class FakeLibraryLogs final : public LibraryLogs {
public:
    void forward_into_log() override { ++calls_; }
    int calls() const { return calls_; }

private:
    std::atomic<int> calls_{0};
};

// Runs the job on a plain thread, or fails as the system would when told to.
class FakeThreadRunner final : public ThreadRunner {
public:
    Result<void, ThreadError> run_and_wait(std::string_view name, std::size_t stack_bytes,
                                           std::function<void()> job) override;
    void fail_with(std::string message);
    // The name and stack size of the last request.
    std::string last_name() const;
    std::size_t last_stack_bytes() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
    std::string last_name_;
    std::size_t last_stack_bytes_ = 0;
};

// Every fake wired into one Platform, with typed access for the test.
struct FakePlatform {
    std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
    std::shared_ptr<FakeExecutablePath> executable = std::make_shared<FakeExecutablePath>();
    std::shared_ptr<FakePackageIdentity> package = std::make_shared<FakePackageIdentity>();
    std::shared_ptr<FakePreferredLanguages> languages = std::make_shared<FakePreferredLanguages>();
    std::shared_ptr<FakeMainThread> main_thread = std::make_shared<FakeMainThread>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeSleeper> sleeper = std::make_shared<FakeSleeper>(clock);
    std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>();
    std::shared_ptr<FakeLibraryLogs> library_logs = std::make_shared<FakeLibraryLogs>();
    std::shared_ptr<FakeThreadRunner> threads = std::make_shared<FakeThreadRunner>();

    Platform platform() const;
};

}  // namespace marvolin::desktop::platform::fake
