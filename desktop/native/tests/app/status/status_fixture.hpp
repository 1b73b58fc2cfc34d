// The status records the tests compare, and an App with a service state placed in it by hand.
#pragma once

#include <gtest/gtest.h>

#include "../app_fixture.hpp"
#include "app/status/display_status.hpp"
#include "app/status/status_presentation.hpp"
#include "support/watch.hpp"

namespace marvolin::desktop::testing {

using namespace std::chrono_literals;

inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

inline DisplayStatus starting() {
    return DisplayStatus{DisplayStatus::Starting{}};
}
inline DisplayStatus ready() {
    return DisplayStatus{DisplayStatus::Ready{}};
}
inline DisplayStatus unpaired() {
    return DisplayStatus{DisplayStatus::Unpaired{}};
}
inline DisplayStatus warning(std::string kind, std::string text) {
    return DisplayStatus{DisplayStatus::Warning{std::move(kind), std::move(text)}};
}
// The file name is fixed to the one receive() reports, so both can be compared whole.
inline DisplayStatus receiving(std::string device, std::uint8_t percent,
                               std::optional<QueueProgress> queue = std::nullopt) {
    return DisplayStatus{DisplayStatus::Receiving{std::move(device), "a.jpg", percent, queue}};
}

// Display name and folder name differ in one character, which lets tests tell which of them a
// reported device is matched against.
inline constexpr std::string_view kOnePhone = R"json([
  {"fingerprint": "fp1", "display_name": "Jo's Pixel", "folder_name": "Jo_s Pixel",
   "paired_at": "2026-01-01T00:00:00Z"}])json";

// A service state placed in App by hand, without the tasks a start spawns, so that only the
// test evaluates.
class StatusFixture : public AppFixture {
protected:
    // Leaves a state that evaluates to ready: one paired phone, a port, and free space far above
    // the 5 GiB limit. The devices are written before the state is opened, so they are in place by
    // then. A test that wants another case passes other arguments or changes one thing afterwards.
    void install(std::string_view devices = kOnePhone, bool listening = true) {
        write_devices(devices);
        auto opened = service::open_core_state(dir / "data", config());
        ASSERT_TRUE(opened);
        state = *opened;
        app->backend.with([&](std::optional<Backend>& b) {
            // The backend shares the core state with the fixture, so a test that needs the service
            // to end has to drop both references.
            b = Backend{nullptr,
                        server::ServerHandle{{}, std::make_shared<watch::Sender<bool>>(false)},
                        state};
        });
        if (listening) {
            state->status.set_listening_port(8737);
        }
        volumes->set(dir / "target", platform::VolumeSpace{100 * kGiB, 500 * kGiB, 4096});
    }
    void set_free(std::uint64_t available) {
        volumes->set(dir / "target", platform::VolumeSpace{available, 500 * kGiB, 4096});
    }
    // The transfer id is fixed, so a second call updates the same transfer instead of adding one.
    // It evaluates by itself because no watcher runs here.
    void receive(std::string_view device = "Jo_s Pixel", std::uint8_t percent = 40) {
        state->status.update_transfer_progress("u1", std::string(device), "a.jpg", percent,
                                               std::nullopt);
        handle_core_status(*app);
    }
    // Only removes the transfer; the status on show stays until the next evaluation.
    void finish_transfer() { state->status.remove_transfer("u1"); }
    std::string target_text() const { return (dir / "target").string(); }
    // Returns a copy taken inside with(), so later changes do not reach it.
    RunTracker tracker() {
        return app->run_tracker.with([](RunTracker& t) { return t; });
    }
    DisplayStatus evaluate() {
        handle_core_status(*app);
        return shown();
    }

    // Null until install() has run.
    std::shared_ptr<service::CoreState> state;
};

}  // namespace marvolin::desktop::testing
