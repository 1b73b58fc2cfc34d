/*
 * Keeps in memory what callers ask of notifications, autostart, volumes, the port probe, sleeps
 * and the tray, and answers from values a test has set beforehand. Calls append to lists or
 * counters under each object's own mutex, and the readers return copies, so a test can inspect a
 * list while other threads still add to it. The port probe reads its time from a clock and the
 * blocking sleeper moves one on, so when both share a clock, sleeping is what frees a held port.
 */
#include "platform/fake/fake_shell_platform.hpp"

namespace marvolin::desktop::platform::fake {

void FakeNotifications::show(std::string_view title, std::string_view body) {
    std::lock_guard lock(mutex_);
    shown_.push_back({std::string(title), std::string(body)});
}

std::vector<Notification> FakeNotifications::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

Result<void, std::string> FakeAutostart::enable() {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so failed attempts are included in enables().
    ++enables_;
    if (failure_) {
        return fail(*failure_);
    }
    return {};
}

void FakeAutostart::fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

std::size_t FakeAutostart::enables() const {
    std::lock_guard lock(mutex_);
    return enables_;
}

Result<VolumeSpace> FakeVolumes::volume_free_space(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    const auto it = answers_.find(path);
    if (it == answers_.end()) {
        return fail(IoError{IoKind::not_found, "No such file or directory", 2});
    }
    return it->second;
}

void FakeVolumes::set(const std::filesystem::path& path, Result<VolumeSpace> answer) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(path, std::move(answer));
}

bool FakePortProbe::can_listen(std::uint16_t port) const {
    // Read once, so the instant recorded for the probe is the same one compared with the release
    // time below.
    const auto now = clock_->monotonic_now();
    std::lock_guard lock(mutex_);
    probes_.emplace_back(port, now);
    const auto it = held_.find(port);
    if (it == held_.end()) {
        return true;
    }
    // A hold without an instant never ends. Otherwise the bound is inclusive: a port held until 5
    // s refuses at 4 s and can be listened on at exactly 5 s.
    return it->second && now >= *it->second;
}

void FakePortProbe::hold(std::uint16_t port, std::optional<MonotonicInstant> free_at) {
    std::lock_guard lock(mutex_);
    held_.insert_or_assign(port, free_at);
}

std::vector<std::pair<std::uint16_t, MonotonicInstant>> FakePortProbe::probes() const {
    std::lock_guard lock(mutex_);
    return probes_;
}

void FakeBlockingSleeper::sleep_for(std::chrono::nanoseconds d) {
    std::function<void(std::chrono::nanoseconds)> hook;
    {
        std::lock_guard lock(mutex_);
        requested_.push_back(d);
        // Copied out so that the hook runs without the lock: mutex_ is not recursive, and a hook
        // may call requested() or on_sleep().
        hook = hook_;
    }
    if (hook) {
        hook(d);
    }
    // The clock moves after the hook, which therefore still sees the time at which the sleep
    // began.
    clock_->advance(d);
}

void FakeBlockingSleeper::on_sleep(std::function<void(std::chrono::nanoseconds)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<std::chrono::nanoseconds> FakeBlockingSleeper::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void FakeTrayIcon::set_tooltip(std::string_view text) {
    std::lock_guard lock(mutex_);
    tooltips_.emplace_back(text);
}

std::vector<std::string> FakeTrayIcon::tooltips() const {
    std::lock_guard lock(mutex_);
    return tooltips_;
}

void FakeTrayMenuItem::set_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    texts_.emplace_back(text);
}

std::vector<std::string> FakeTrayMenuItem::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

}  // namespace marvolin::desktop::platform::fake
