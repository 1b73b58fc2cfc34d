/*
 * Exercises starting, restarting and closing down the service behind the app, with fakes for
 * ports, clock, sleeper, windows and autostart. A restart first waits for the old port if the new
 * service wants the same one, then withdraws the old advertisement, waits for the old state to be
 * let go of, and only then opens the new one. Failures are returned, logged and in some paths also
 * shown as a status. The later tests cover the start from the setup wizard, the small helpers that
 * ask the running service, and the progress events of a resort.
 */
#include "app/lifecycle/app_state.hpp"

#include <gtest/gtest.h>

#include <future>

#include "../app_fixture.hpp"
#include "app/status/status_presentation.hpp"
#include "pairing.hpp"
#include "service/pairing_offer.hpp"

namespace marvolin::desktop {
namespace {

using testing::AppFixture;
using namespace std::chrono_literals;

constexpr std::string_view kNotRunning =
    "The server is not running yet \u2013 please finish the setup first.";

// Shows from outside whether a pairing offer is still open: it leaves a pending token behind until
// it is ended.
std::size_t pending_tokens(service::CoreState& core) {
    return core.pairing.with([](PairingTokens& t) { return t.pending.size(); });
}

class BackendStart : public AppFixture {};

TEST_F(BackendStart, FirstStartStopsNothingWaitsForNothingAndShowsTheService) {
    ASSERT_TRUE(start_backend(app, config()));

    // With no earlier service there is no port to wait for and no state to be let go of, so
    // neither a probe nor a sleep may happen.
    EXPECT_TRUE(ports->probes().empty());
    EXPECT_TRUE(sleeper->requested().empty());
    const auto port = running_port();
    EXPECT_NE(port, 0);
    EXPECT_EQ(core->journal(), std::vector<std::string>{"announce " + std::to_string(port)});
    // No phone is paired yet: the start's own evaluation shows that.
    EXPECT_TRUE(wait_for_shown(DisplayStatus{DisplayStatus::Unpaired{}}));
    EXPECT_EQ(autostart->enables(), 1u);
    EXPECT_TRUE(shell_warnings().empty());
}

TEST_F(BackendStart, RestartOnTheSamePortWaitsUntilTheOldListenerGoesThenDropsTheOldService) {
    ASSERT_TRUE(start_backend(app, config()));
    const auto old_port = running_port();
    // Only a weak reference, because a strong one held by the test would itself keep the old state
    // alive and make the restart wait for it.
    auto old_core = std::weak_ptr<service::CoreState>(running_core());
    const auto t0 = fakes.clock->monotonic_now();
    ports->hold(old_port, t0 + 250ms);

    ASSERT_TRUE(start_backend(app, config(old_port)));

    std::vector<MonotonicInstant> probed;
    for (const auto& [port, at] : ports->probes()) {
        EXPECT_EQ(port, old_port);
        probed.push_back(at);
    }
    // The port is free from 250 ms on, but probes come every 100 ms, so the one at 300 ms is the
    // first to find it free and ends the wait.
    EXPECT_EQ(probed, (std::vector<MonotonicInstant>{t0, t0 + 100ms, t0 + 200ms, t0 + 300ms}));
    // The old advertisement goes only after the wait.
    const auto withdrawals = core->withdrawals();
    ASSERT_EQ(withdrawals.size(), 1u);
    EXPECT_EQ(withdrawals[0].first, old_port);
    EXPECT_GE(withdrawals[0].second, t0 + 300ms);
    EXPECT_TRUE(old_core.expired());
    EXPECT_NE(running_core(), nullptr);
    EXPECT_EQ(autostart->enables(), 2u);
}

TEST_F(BackendStart, RestartOnAnotherPortDoesNotWait) {
    ASSERT_TRUE(start_backend(app, config()));
    const auto old_port = running_port();
    // Held without an end, so that waiting for this port by mistake would show up as probes.
    ports->hold(old_port, std::nullopt);

    ASSERT_TRUE(start_backend(app, config(0)));

    EXPECT_TRUE(ports->probes().empty());
    const auto journal = core->journal();
    // Three entries: the first announce, the old service's withdrawal and the new announce. The
    // withdrawal must stand between them, so that two advertisements never overlap.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[1], "withdraw " + std::to_string(old_port));
}

TEST_F(BackendStart, APortStillTakenAtTheDeadlineEndsTheWaitWithoutALogLine) {
    ASSERT_TRUE(start_backend(app, config()));
    const auto old_port = running_port();
    const auto t0 = fakes.clock->monotonic_now();
    ports->hold(old_port, std::nullopt);

    // The start succeeds although the old port never came free: the wait has a limit and running
    // into it is not an error.
    ASSERT_TRUE(start_backend(app, config(old_port)));

    const auto probes = ports->probes();
    ASSERT_EQ(probes.size(), 31u);  // at once, then every 100 ms up to 3 s
    EXPECT_EQ(probes.back().second, t0 + 3s);
    EXPECT_TRUE(shell_warnings().empty());
    EXPECT_NE(running_core(), nullptr);
}

// An upload that is still finishing holds the old state. The wait for it shares the restart's
// 4 s with the port wait: a state let go of within them is never opened beside; one held
// longer is warned about and the new one starts at the deadline.
TEST_F(BackendStart, TheOldStateIsAwaitedUntilFourSecondsAfterTheRestartBegan) {
    struct Case {
        bool port_held;
        std::optional<std::chrono::milliseconds> held_for;  // none: past the deadline
        bool warned;
        std::chrono::milliseconds waited_at_least;
    };
    // In the last case the port wait uses up its 3 s and the state wait gets the 1 s that is left.
    // Two separate limits would add up to more than the 4 s checked below.
    const Case cases[] = {
        {false, 2500ms, false, 2500ms},
        {false, std::nullopt, true, 4000ms},
        {true, std::nullopt, true, 4000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "port held " << c.port_held << ", state held "
                                          << (c.held_for ? c.held_for->count() : -1) << " ms");
        constexpr std::string_view warning =
            "old service state still in use; starting the new one anyway";
        const auto warned_before = logs.with_message(warning).size();
        ASSERT_TRUE(start_backend(app, config()));
        const auto old_port = running_port();
        const auto t0 = fakes.clock->monotonic_now();
        if (c.port_held) {
            ports->hold(old_port, std::nullopt);
        }
        // A strong reference that plays the part of the unfinished upload: as long as it exists,
        // the old state cannot go away.
        auto held = running_core();
        const auto opens_beside = core->opens_beside_live_state();
        sleeper->on_sleep([&](std::chrono::nanoseconds d) {
            // The sleeper serves the port wait as well; the length of the step tells the two
            // apart, and only the state wait matters here.
            if (d != kCoreReleaseStep) {
                return;
            }
            if (c.held_for && fakes.clock->monotonic_now() - t0 >= *c.held_for) {
                held.reset();
            }
            // The fake clock jumps ahead at once, but the real server threads need real time to
            // drop their references. Without this pause the 4 s could pass on the fake clock
            // before they had run.
            if (!held) {
                std::this_thread::sleep_for(d);  // the stopped server's own references
            }
        });

        ASSERT_TRUE(start_backend(app, config(old_port)));

        const auto waited = fakes.clock->monotonic_now() - t0;
        EXPECT_GE(waited, c.waited_at_least);
        EXPECT_LE(waited, 4s);
        // One open beside a living state is expected exactly where the warning is: the new state
        // was opened at the deadline while the test still held the old one.
        EXPECT_EQ(core->opens_beside_live_state() - opens_beside, c.warned ? 1 : 0);
        EXPECT_EQ(logs.with_message(warning).size() - warned_before, c.warned ? 1u : 0u);
        EXPECT_NE(running_core(), nullptr);
        held.reset();
        // Ends the hold as of now, so that a port held without limit does not reach into the next
        // case.
        ports->hold(old_port, fakes.clock->monotonic_now());
        // The hook above refers to variables of this loop pass, which are about to go out of
        // scope. Its replacement captures nothing and keeps just the real pause.
        sleeper->on_sleep([](std::chrono::nanoseconds d) {
            if (d == kCoreReleaseStep) {
                std::this_thread::sleep_for(d);
            }
        });
    }
}

TEST_F(BackendStart, AFailedRestartStoresShowsAndReturnsTheStartErrorAndLeavesNoService) {
    ASSERT_TRUE(start_backend(app, config()));
    const auto old_port = running_port();
    // The device list is read when the service starts, so spoiling it makes the restart fail after
    // the old service has been stopped.
    write_devices("not json");
    events->clear();

    auto restarted = restart_backend(app, config());

    ASSERT_FALSE(restarted);
    // rfind with position 0 can match only at the very beginning, so this checks the prefix and
    // leaves the parser's own wording open.
    EXPECT_EQ(
        restarted.error().rfind("Server could not start: could not read paired_devices.json", 0),
        0u)
        << restarted.error();
    EXPECT_EQ(running_core(), nullptr);
    // The withdrawal being the last entry shows that the failed start announced nothing.
    EXPECT_EQ(core->journal().back(), "withdraw " + std::to_string(old_port));
    const auto error = DisplayStatus{DisplayStatus::Error{"server_start", restarted.error()}};
    EXPECT_EQ(shown(), error);
    EXPECT_EQ(app->start_error.with([](std::optional<std::string>& e) { return e; }),
              restarted.error());
    // The old service's watch may show "starting" meanwhile; the error is what stays.
    ASSERT_FALSE(events->named("status").empty());
    EXPECT_EQ(events->named("status").back(), to_json(error));
    ASSERT_EQ(logs.with_message("backend restart failed").size(), 1u);
    // Later evaluations keep showing it while no service runs.
    handle_core_status(*app);
    EXPECT_EQ(shown(), error);

    // A successful restart clears it.
    write_devices("[]");
    ASSERT_TRUE(restart_backend(app, config()));
    EXPECT_FALSE(app->start_error.with([](std::optional<std::string>& e) { return e; }));
    EXPECT_TRUE(wait_for_shown(DisplayStatus{DisplayStatus::Unpaired{}}));
}

TEST_F(BackendStart, AFailedAnnounceIsLoggedAndTheServiceRunsWithoutAdvertisement) {
    // The advertisement is a convenience: the start still succeeds and the backend is stored, only
    // without its mDNS part.
    core->announce_failure = "no responder";
    ASSERT_TRUE(start_backend(app, config()));
    const auto errors = logs.with_message("mDNS announce failed; devices need the address hints");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(marvolin::testing::LogCapture::field(errors[0], "error"), "no responder");
    EXPECT_TRUE(app->backend.with([](std::optional<Backend>& b) { return b && !b->mdns; }));
}

TEST_F(BackendStart, AutostartIsLeftAloneWhenPackagedOrInTestModeAndAFailureIsOnlyLogged) {
    fakes.environment->set("MARVOLIN_E2E", "1");
    ASSERT_TRUE(start_backend(app, config()));
    EXPECT_EQ(autostart->enables(), 0u);

    fakes.environment->set("MARVOLIN_E2E", "");
    autostart->fail_with("read-only folder");
    ASSERT_TRUE(start_backend(app, config()));
    // The count includes attempts that fail, so 1 means that enabling was tried once and the start
    // went on regardless.
    EXPECT_EQ(autostart->enables(), 1u);
    const auto warnings = logs.with_message("could not enable autostart");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(marvolin::testing::LogCapture::field(warnings[0], "error"), "read-only folder");
}

// A packaged app must not even try to enable autostart, and the start succeeds all the same.
TEST_F(BackendStart, AutostartIsLeftAloneInAPackage) {
    *fakes.package = platform::fake::FakePackageIdentity(true);
    ASSERT_TRUE(start_backend(app, config()));
    EXPECT_EQ(autostart->enables(), 0u);
}

// Two starts that overlap run one after the other: the later one opens its state only once
// the earlier one has stored its service and that service has let go of its state.
TEST_F(BackendStart, OverlappingStartsAreSerialised) {
    ASSERT_TRUE(start_backend(app, config()));
    const auto port = running_port();
    // Makes the first restart sleep in its port wait, which is the moment the hook below uses to
    // start the second one.
    ports->hold(port, fakes.clock->monotonic_now() + 250ms);

    std::promise<void> second_opened;
    auto opened = second_opened.get_future();
    // Atomic because the two starts run on different threads. It begins at 1 for the service
    // already running, so the first restart makes it 2 and the second 3.
    std::atomic<int> opens{core->opens()};
    core->on_open = [&] {
        if (++opens == 3) {
            second_opened.set_value();
        }
    };
    std::thread second;
    sleeper->on_sleep([&](std::chrono::nanoseconds d) {
        // This branch must come first: the second start reaches the hook too, from its own thread,
        // and must not touch the thread object there. It asks for another port, so it sleeps only
        // in these steps.
        if (d == kCoreReleaseStep) {
            std::this_thread::sleep_for(d);
        } else if (!second.joinable()) {
            // Inside the first restart's port wait: start another one beside it and give it
            // time to get ahead, which it must not.
            second = std::thread([&] { EXPECT_TRUE(start_backend(app, config(0))); });
            // A real-time wait that is expected to run out. Were the starts not serialised, the
            // second could open its state within it, beside the first one's.
            opened.wait_for(300ms);
        }
    });

    ASSERT_TRUE(start_backend(app, config(port)));
    second.join();

    EXPECT_EQ(core->opens(), 3);
    EXPECT_EQ(core->opens_beside_live_state(), 0);
    EXPECT_NE(running_core(), nullptr);
}

class WizardStart : public AppFixture {
protected:
    // Opens a wizard window with the handler and closes it as the user would.
    void close_wizard() {
        ASSERT_TRUE(host->create(platform::WindowSpec{.label = "wizard"}));
        // Copies the app handle into the handler, so that the handler shares ownership and does
        // not depend on the fixture.
        ASSERT_TRUE(host->add_event_handler("wizard", [app = app](platform::WindowEvent& e) {
            start_backend_after_wizard(app, e);
        }));
        ASSERT_TRUE(host->user_close("wizard"));
    }
};

TEST_F(WizardStart, TheWindowHandlersActOnlyOnDestroyed) {
    // With a configuration saved the service could start, so its absence below is due to the kind
    // of event alone.
    write_config(config());
    platform::WindowEvent close_request(platform::WindowEventKind::close_requested, "wizard");
    start_backend_after_wizard(app, close_request);
    EXPECT_EQ(running_core(), nullptr);
}

using Reply = Result<bool, std::string>;

// Three answers are told apart: false when no configuration is saved yet, the error text when it
// cannot be read or the start fails, and true when a service runs afterwards, whether just started
// or already there.
TEST_F(WizardStart, RepliesYesNoOrTheErrorText) {
    // Nothing saved yet.
    EXPECT_EQ(wizard_start(app), Reply(false));
    EXPECT_EQ(running_core(), nullptr);

    marvolin::testing::write_file(config_path(dir / "data"), "{");
    auto broken = wizard_start(app);
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().empty());

    write_config(config());
    // Planted by hand to show that a successful start from the wizard clears an error left by an
    // earlier one.
    app->start_error.with([](std::optional<std::string>& e) { e = "earlier failure"; });
    EXPECT_EQ(wizard_start(app), Reply(true));
    EXPECT_NE(running_core(), nullptr);
    EXPECT_FALSE(app->start_error.with([](std::optional<std::string>& e) { return e; }));
    EXPECT_EQ(logs.with_message("backend started from wizard").size(), 1u);

    // A running service: yes, and nothing starts again.
    const auto opens = core->opens();
    EXPECT_EQ(wizard_start(app), Reply(true));
    EXPECT_EQ(core->opens(), opens);
}

TEST_F(WizardStart, AFailedStartIsLoggedAndRepliedButNotShown) {
    write_config(config());
    write_devices("[");
    auto started = wizard_start(app);
    ASSERT_FALSE(started);
    // Unlike the text from restart_backend, this one has no "Server could not start: " in front.
    // The wizard gets it as a reply, so neither the status nor the stored start error changes.
    EXPECT_EQ(started.error().rfind("could not read paired_devices.json", 0), 0u);
    EXPECT_EQ(logs.with_message("backend start from wizard failed").size(), 1u);
    EXPECT_EQ(shown(), DisplayStatus{DisplayStatus::Starting{}});
    EXPECT_FALSE(app->start_error.with([](std::optional<std::string>& e) { return e; }));
}

TEST_F(WizardStart, ClosingTheWizardBeforeAnythingWasSavedLeavesTheProgramWithoutService) {
    // With nothing saved, closing is a normal way to leave the setup and therefore logs no
    // warning.
    close_wizard();
    EXPECT_EQ(running_core(), nullptr);
    EXPECT_TRUE(shell_warnings().empty());
}

TEST_F(WizardStart, ClosingTheWizardStartsTheServiceAndEndsThePairingOffer) {
    write_config(config());
    close_wizard();
    auto core_state = running_core();
    ASSERT_NE(core_state, nullptr);

    service::start_pairing(*core_state, running_port());
    ASSERT_EQ(pending_tokens(*core_state), 1u);
    // Closing a second time must not restart the service: the open count below stays at 1 while
    // the pending token goes away.
    close_wizard();  // already running: only the offer ends
    EXPECT_EQ(pending_tokens(*core_state), 0u);
    EXPECT_EQ(core->opens(), 1);

    service::start_pairing(*core_state, running_port());
    ASSERT_TRUE(host->create(platform::WindowSpec{.label = "pair"}));
    ASSERT_TRUE(host->add_event_handler(
        "pair", [app = app](platform::WindowEvent& e) { stop_pairing_on_close(*app, e); }));
    // The pairing window has a handler of its own that only ends the offer; it is closed here by
    // the program and not by the user.
    ASSERT_TRUE(host->close("pair"));
    EXPECT_EQ(pending_tokens(*core_state), 0u);
}

TEST_F(WizardStart, AFailedStartOnWizardCloseIsLogged) {
    // Valid JSON, but a list is no configuration, so the start fails. The window handler returns
    // nothing, which leaves the log as the place to find the error.
    marvolin::testing::write_file(config_path(dir / "data"), "[]");
    close_wizard();
    EXPECT_EQ(logs.with_message("backend start after wizard close failed").size(), 1u);
}

class AppHelpers : public AppFixture {};

TEST_F(AppHelpers, WithoutAServiceEachHelperGivesItsFixedAnswer) {
    auto core_state = with_running_backend(*app);
    ASSERT_FALSE(core_state);
    EXPECT_EQ(core_state.error(), kNotRunning);
    auto stopped = stop_pairing(*app);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), kNotRunning);
    EXPECT_EQ(device_target_path(*app, "Pixel"), "");
    // No value means that nobody can tell without a service, which is different from false, a
    // service with no paired phone.
    EXPECT_EQ(has_paired_devices(*app), std::nullopt);
    EXPECT_FALSE(is_transfer_active(*app));
    EXPECT_FALSE(check_disk_space(*app).low);
}

// Statuses and events name a phone by its folder name; the folder is found by that name, so
// a display name that sanitises differently still leads to the phone's own folder.
TEST_F(AppHelpers, TheTargetPathIsFoundByFolderNameAndTheFirstMatchWins) {
    write_devices(R"json([
      {"fingerprint": "a", "display_name": "Ger\u00e4t  <1>", "folder_name": "Ger\u00e4t _1_",
       "paired_at": "2026-01-01T00:00:00Z"},
      {"fingerprint": "b", "display_name": "Other", "folder_name": "Pixel",
       "paired_at": "2026-01-01T00:00:00Z"},
      {"fingerprint": "c", "display_name": "Pixel", "folder_name": "Pixel (2)",
       "paired_at": "2026-01-01T00:00:00Z"}])json");
    ASSERT_TRUE(start_backend(app, config()));
    const std::string target = (dir / "target").string();

    EXPECT_EQ(device_target_path(*app, "Ger\u00e4t _1_"), target + "/Ger\u00e4t _1_");
    // A display name is not a folder name, so there is no match and the answer falls back to the
    // target folder itself.
    EXPECT_EQ(device_target_path(*app, "Ger\u00e4t  <1>"), target);
    // Two phones could be meant: "b" has this folder name and "c" this display name. The folder
    // name decides, so it is the folder of "b" and not "Pixel (2)".
    EXPECT_EQ(device_target_path(*app, "Pixel"), target + "/Pixel");
    // The comparison respects case, so this finds no phone either.
    EXPECT_EQ(device_target_path(*app, "pixel"), target);
    EXPECT_EQ(has_paired_devices(*app), std::optional<bool>(true));
}

TEST_F(AppHelpers, ATransferIsActiveWhileTheServiceReportsReceiving) {
    ASSERT_TRUE(start_backend(app, config()));
    auto core_state = running_core();
    EXPECT_FALSE(is_transfer_active(*app));
    // The progress is set directly on the service's status and the helper is asked right after, so
    // its answer must follow each change without waiting for an event.
    core_state->status.update_transfer_progress("u1", "Pixel", "a.jpg", 10, std::nullopt);
    EXPECT_TRUE(is_transfer_active(*app));
    core_state->status.remove_transfer("u1");
    EXPECT_FALSE(is_transfer_active(*app));
}

class ResortProgressEvents : public AppFixture {};

TEST_F(ResortProgressEvents, AnEmptyResortEmitsOnce) {
    ResortProgress progress(app);
    // This call is the first and the last at once, and must still give one event and not two.
    progress(0, 0);
    ASSERT_EQ(events->named("resort-progress").size(), 1u);
    EXPECT_EQ(events->named("resort-progress")[0].dump(), R"({"done":0,"total":0})");
}

TEST_F(ResortProgressEvents, CallsTenMillisecondsApartEmitTheFirstOnePerHundredAndTheLast) {
    ResortProgress progress(app);
    for (std::uint64_t done = 0; done <= 25; ++done) {
        progress(done, 25);
        // Advancing after the call puts the call for item n at n times 10 ms, which starts with
        // item 0 at 0 ms.
        fakes.clock->advance(10ms);
    }
    std::vector<std::uint64_t> emitted;
    for (const auto& e : events->named("resort-progress")) {
        EXPECT_EQ(e["total"], 25);
        emitted.push_back(e["done"].get<std::uint64_t>());
    }
    // Item 0 is the first call, 10 and 20 come at 100 and 200 ms. Item 25 comes only 50 ms after
    // the last event but is sent anyway because done equals total; otherwise the display would
    // stop at 20.
    EXPECT_EQ(emitted, (std::vector<std::uint64_t>{0, 10, 20, 25}));
    EXPECT_EQ(events->named("resort-progress")[0].dump(), R"({"done":0,"total":25})");
}

TEST_F(ResortProgressEvents, TheResortJobReportsThroughTheCallback) {
    ASSERT_TRUE(start_backend(app, config()));
    auto report = runtime.block_on(resort_job(app, running_core()));
    // The result is nested: the outer layer is checked before the inner one may be looked at.
    ASSERT_TRUE(report);
    ASSERT_TRUE(*report);
    // There are no files to sort, so the job's callback gives the single 0 of 0 event of an empty
    // resort.
    ASSERT_EQ(events->named("resort-progress").size(), 1u);
    EXPECT_EQ(events->named("resort-progress")[0].dump(), R"({"done":0,"total":0})");

    auto missing = runtime.block_on(missing_files_job(app, running_core(), false));
    ASSERT_TRUE(missing && *missing);
    EXPECT_EQ(**missing, service::MissingReport{});
}

}  // namespace
}  // namespace marvolin::desktop
