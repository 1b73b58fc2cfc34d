// Recording stand-ins for the platform parts the service lifecycle and the status presentation
// use: notifications, autostart, free space, the port probe, plain-thread sleeps and the tray.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/blocking_sleeper.hpp"
#include "platform/notifications.hpp"
#include "platform/port_probe.hpp"
#include "platform/tray.hpp"
#include "platform/volumes.hpp"
#include "support/clock.hpp"

namespace marvolin::desktop::platform::fake {

struct Notification {
    std::string title;
    std::string body;
    friend bool operator==(const Notification&, const Notification&) = default;
};

class FakeNotifications final : public Notifications {
public:
    void show(std::string_view title, std::string_view body) override;
    std::vector<Notification> shown() const;

private:
    mutable std::mutex mutex_;
    std::vector<Notification> shown_;
};

class FakeAutostart final : public Autostart {
public:
    Result<void, std::string> enable() override;
    bool switched_off() const override { return false; }

    // Makes every later enable fail with TEXT.
    void fail_with(std::string text);
    std::size_t enables() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
    std::size_t enables_ = 0;
};

// Answers per path; a path without an answer is the not-found error.
class FakeVolumes final : public Volumes {
public:
    Result<VolumeSpace> volume_free_space(const std::filesystem::path& path) const override;
    void set(const std::filesystem::path& path, Result<VolumeSpace> answer);

private:
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, Result<VolumeSpace>> answers_;
};

// A port held by a listener that lets go once the clock reaches a given instant.
class FakePortProbe final : public PortProbe {
public:
    explicit FakePortProbe(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}
    bool can_listen(std::uint16_t port) const override;

    // PORT refuses probes until the monotonic clock reaches FREE_AT (none: for ever).
    void hold(std::uint16_t port, std::optional<MonotonicInstant> free_at);
    // The probes made, each with the monotonic instant it was made at.
    std::vector<std::pair<std::uint16_t, MonotonicInstant>> probes() const;

private:
    std::shared_ptr<const Clock> clock_;
    mutable std::mutex mutex_;
    std::map<std::uint16_t, std::optional<MonotonicInstant>> held_;
    mutable std::vector<std::pair<std::uint16_t, MonotonicInstant>> probes_;
};

// Sleeps that only move the fake clock on. ON_SLEEP, when set, runs before each one.
class FakeBlockingSleeper final : public BlockingSleeper {
public:
    explicit FakeBlockingSleeper(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}
    void sleep_for(std::chrono::nanoseconds d) override;

    void on_sleep(std::function<void(std::chrono::nanoseconds)> hook);
    std::vector<std::chrono::nanoseconds> requested() const;

private:
    std::shared_ptr<FakeClock> clock_;
    mutable std::mutex mutex_;
    std::function<void(std::chrono::nanoseconds)> hook_;
    std::vector<std::chrono::nanoseconds> requested_;
};

class FakeTrayIcon final : public TrayIcon {
public:
    void set_tooltip(std::string_view text) override;
    std::vector<std::string> tooltips() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> tooltips_;
};

class FakeTrayMenuItem final : public TrayMenuItem {
public:
    void set_text(std::string_view text) override;
    std::vector<std::string> texts() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace marvolin::desktop::platform::fake
