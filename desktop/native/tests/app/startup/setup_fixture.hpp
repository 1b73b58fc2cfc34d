// An App with the setup services as recording fakes: the tray, keep-awake, the loops of other
// parts and the exits they ask for.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "../app_fixture.hpp"
#include "app/startup/setup.hpp"
#include "platform/fake/fake_tray.hpp"

namespace marvolin::desktop::testing {

// The hooks write into one journal, so a test can compare the order of calls across different
// services. An exit is recorded and returns, which means the code under test carries on after it.
class SetupFixture : public AppFixture {
protected:
    // The fakes have initializers at their declarations, so they exist before this body hands them
    // out.
    SetupFixture() { services = make_services(); }

    // Makes a separate services object per call, but they share the fakes and the journal. The
    // hooks capture the fixture, so none may be called after it is gone.
    std::shared_ptr<SetupServices> make_services() {
        auto s = std::make_shared<SetupServices>();
        // Not owned: the fake keeps the tray's handlers, which hold the services.
        s->tray = std::shared_ptr<platform::TrayFactory>(std::shared_ptr<void>{}, tray.get());
        s->keep_awake = keep_awake;
        s->args = {"/opt/marvolin/marvolin-desktop"};
        s->exit = [this](int code) { record("exit " + std::to_string(code)); };
        s->start_firewall_loop = [this](const AppHandle&) { record("firewall loop"); };
        s->start_update_loop = [this](const AppHandle&) { record("update loop"); };
        s->start_store_update_thread = [this](const AppHandle&) { record("store thread"); };
        s->check_for_updates = [this](const AppHandle&) { record("update check"); };
        // Reads the flag when called: a test may set it after the services were made. The same
        // goes for folder_error below.
        s->take_update_relaunch_marker = [this](const AppHandle&) {
            record("marker");
            return fresh_marker;
        };
        s->open_target_folder = [this](const AppHandle&) -> Result<void, std::string> {
            record("open folder");
            if (folder_error) {
                return fail(*folder_error);
            }
            return {};
        };
        return s;
    }

    // Takes the same lock as journal(), which returns a copy, so a hook on another thread can
    // record while a test compares.
    void record(std::string what) {
        std::lock_guard lock(mutex_);
        journal_.push_back(std::move(what));
    }
    std::vector<std::string> journal() const {
        std::lock_guard lock(mutex_);
        return journal_;
    }
    // The window openers' log lines, in order.
    std::vector<std::string> openings() const {
        std::vector<std::string> out;
        for (const auto& r : logs.records()) {
            if (r.message.starts_with("opening ")) {
                out.push_back(r.message);
            }
        }
        return out;
    }

    std::shared_ptr<platform::fake::FakeTrayFactory> tray =
        std::make_shared<platform::fake::FakeTrayFactory>();
    std::shared_ptr<platform::fake::FakeKeepAwake> keep_awake =
        std::make_shared<platform::fake::FakeKeepAwake>();
    std::shared_ptr<SetupServices> services;
    // What the marker hook answers; the journal shows separately whether it was asked at all.
    bool fresh_marker = false;
    std::optional<std::string> folder_error;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> journal_;
};

}  // namespace marvolin::desktop::testing
