// An App wired to fakes (clock, main thread, notifications, autostart, free space, port probe,
// sleeps, pages) and to a receiving service of its own on loopback in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/lifecycle/app_state.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_shell_platform.hpp"
#include "platform/fake/fake_window_host.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::testing {

using namespace std::chrono_literals;
namespace fake = platform::fake;

// The events sent to the pages since the last clear, with a wait for those sent from other
// threads.
class PageEvents {
public:
    explicit PageEvents(std::shared_ptr<fake::FakeWindowHost> host) : host_(std::move(host)) {}

    std::vector<nlohmann::ordered_json> named(std::string_view name) const {
        const auto all = host_->emitted();
        std::vector<nlohmann::ordered_json> out;
        for (std::size_t i = cleared_; i < all.size(); ++i) {
            if (all[i].first == name) {
                out.push_back(all[i].second);
            }
        }
        return out;
    }
    // Waits (up to 10 s) until COUNT events of NAME were sent.
    bool wait_for(std::string_view name, std::size_t count) const {
        for (int i = 0; i < 2000; ++i) {
            if (named(name).size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    void clear() { cleared_ = host_->emitted().size(); }

private:
    std::shared_ptr<fake::FakeWindowHost> host_;
    std::size_t cleared_ = 0;
};

// The real service on loopback; the advertisement is a stand-in that records its life.
class LoopbackCoreServices final : public CoreServices {
public:
    LoopbackCoreServices(Runtime& runtime, std::shared_ptr<const Clock> clock)
        : runtime_(runtime), clock_(std::move(clock)) {}

    Result<std::shared_ptr<service::CoreState>, service::CoreError> open_core_state(
        const std::filesystem::path& data_dir, Config config) override {
        {
            std::lock_guard lock(mutex_);
            for (const auto& s : states_) {
                if (!s.expired()) {
                    ++opens_beside_live_state_;
                }
            }
            ++opens_;
        }
        if (on_open) {
            on_open();
        }
        auto state = service::open_core_state(data_dir, std::move(config));
        if (state) {
            std::lock_guard lock(mutex_);
            states_.push_back(*state);
        }
        return state;
    }

    Result<server::ServerHandle> bind_server(std::shared_ptr<service::CoreState> state,
                                             std::uint16_t preferred_port) override {
        return server::bind_server(runtime_, std::move(state),
                                   boost::asio::ip::address_v4::loopback(), preferred_port);
    }

    Result<std::unique_ptr<Advertisement>, MdnsError> mdns_announce(std::string_view,
                                                                    std::string_view,
                                                                    std::uint16_t port) override {
        std::lock_guard lock(mutex_);
        if (announce_failure) {
            return fail(MdnsError{*announce_failure});
        }
        journal_.push_back("announce " + std::to_string(port));
        return std::make_unique<FakeAdvertisement>(*this, port);
    }

    std::vector<std::string> journal() const {
        std::lock_guard lock(mutex_);
        return journal_;
    }
    // When each advertisement was withdrawn, by port.
    std::vector<std::pair<std::uint16_t, MonotonicInstant>> withdrawals() const {
        std::lock_guard lock(mutex_);
        return withdrawals_;
    }
    int opens() const {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    // Opens made while an earlier state of this data folder was still alive.
    int opens_beside_live_state() const {
        std::lock_guard lock(mutex_);
        return opens_beside_live_state_;
    }

    std::optional<std::string> announce_failure;
    std::function<void()> on_open;

private:
    class FakeAdvertisement final : public Advertisement {
    public:
        FakeAdvertisement(LoopbackCoreServices& owner, std::uint16_t port)
            : owner_(owner), port_(port) {}
        ~FakeAdvertisement() override {
            std::lock_guard lock(owner_.mutex_);
            owner_.journal_.push_back("withdraw " + std::to_string(port_));
            owner_.withdrawals_.emplace_back(port_, owner_.clock_->monotonic_now());
        }
        Result<bool, MdnsError> reannounce() override { return false; }

    private:
        LoopbackCoreServices& owner_;
        std::uint16_t port_;
    };

    Runtime& runtime_;
    std::shared_ptr<const Clock> clock_;
    mutable std::mutex mutex_;
    std::vector<std::string> journal_;
    std::vector<std::pair<std::uint16_t, MonotonicInstant>> withdrawals_;
    std::vector<std::weak_ptr<service::CoreState>> states_;
    int opens_ = 0;
    int opens_beside_live_state_ = 0;
};

class AppFixture : public ::testing::Test {
protected:
    AppFixture() {
        // The wait for the old state's release passes real time: requests end on their own.
        sleeper->on_sleep([](std::chrono::nanoseconds d) {
            if (d == kCoreReleaseStep) {
                std::this_thread::sleep_for(d);
            }
        });
        AppServices services;
        services.runtime = &runtime;
        services.core = core;
        services.platform = fakes.platform();
        services.notifications = notifications;
        services.autostart = autostart;
        services.volumes = volumes;
        services.ports = ports;
        services.blocking_sleeper = sleeper;
        services.windows = host;
        app = std::make_shared<App>(dir / "data", std::move(services));
    }

    // The service is stopped and let go of while the runtime still runs its tasks, as in the
    // program, where it lives until the process ends.
    ~AppFixture() override {
        auto old =
            app->backend.with([](std::optional<Backend>& b) { return std::exchange(b, {}); });
        if (old) {
            server::stop_server(old->server);
            std::weak_ptr<service::CoreState> core_state = old->core;
            old.reset();
            for (int i = 0; i < 1000 && !core_state.expired(); ++i) {
                std::this_thread::sleep_for(5ms);
            }
        }
        // The runtime's end destroys the loops still waiting, and with them the last hold on
        // the App: nothing the App reaches may keep them (and so the App itself) alive.
        std::weak_ptr<App> freed = app;
        app.reset();
        runtime.stop();
        EXPECT_TRUE(freed.expired()) << "the App outlived its runtime";
    }

    // Waits (up to 10 s) until COUNT looks at the service for the status are over (see
    // App::status_looks_done): evaluations run as tasks of their own.
    bool wait_for_looks(std::uint64_t count) const {
        return wait_until([&] { return app->status_looks_done() >= count; });
    }
    // Waits (up to 10 s) until the shown status is EXPECTED.
    bool wait_for_shown(const DisplayStatus& expected) {
        return wait_until([&] { return shown() == expected; });
    }
    static bool wait_until(const std::function<bool()>& holds) {
        for (int i = 0; i < 2000; ++i) {
            if (holds()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return holds();
    }

    Config config(std::uint16_t port = 0) const { return Config{dir / "target", "Test PC", port}; }
    void write_config(const Config& c) { ASSERT_TRUE(save_config(config_path(dir / "data"), c)); }
    void write_devices(std::string_view json) {
        marvolin::testing::write_file(dir / "data" / "paired_devices.json", json);
    }
    std::shared_ptr<service::CoreState> running_core() {
        auto core = with_running_backend(*app);
        return core ? *core : nullptr;
    }
    std::uint16_t running_port() {
        return app->backend.with(
            [](std::optional<Backend>& b) { return b ? b->server.port() : std::uint16_t{0}; });
    }
    DisplayStatus shown() {
        return app->shown_status.with([](DisplayStatus& s) { return s; });
    }
    // Log lines of the shell at WARN or above.
    std::vector<log::Record> shell_warnings() const {
        std::vector<log::Record> out;
        for (const auto& r : logs.records()) {
            if (r.target == "marvolin_desktop_lib" && r.level >= log::Level::warn) {
                out.push_back(r);
            }
        }
        return out;
    }

    marvolin::testing::TempDir dir;
    marvolin::testing::LogCapture logs;
    fake::FakePlatform fakes;
    std::shared_ptr<fake::FakeBlockingSleeper> sleeper =
        std::make_shared<fake::FakeBlockingSleeper>(fakes.clock);
    std::shared_ptr<fake::FakePortProbe> ports = std::make_shared<fake::FakePortProbe>(fakes.clock);
    std::shared_ptr<fake::FakeNotifications> notifications =
        std::make_shared<fake::FakeNotifications>();
    std::shared_ptr<fake::FakeAutostart> autostart = std::make_shared<fake::FakeAutostart>();
    std::shared_ptr<fake::FakeVolumes> volumes = std::make_shared<fake::FakeVolumes>();
    std::shared_ptr<fake::FakeWindowHost> host = std::make_shared<fake::FakeWindowHost>();
    std::shared_ptr<PageEvents> events = std::make_shared<PageEvents>(host);
    // Declared before the App: tasks hold the App, and the runtime's end releases them.
    Runtime runtime{Runtime::Options{2, 2}};
    std::shared_ptr<LoopbackCoreServices> core =
        std::make_shared<LoopbackCoreServices>(runtime, fakes.clock);
    AppHandle app;
};

}  // namespace marvolin::desktop::testing
