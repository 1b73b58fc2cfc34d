/*
 * Runs the store's update steps in order and repeats them on a schedule. store_update_install
 * makes one attempt and stops at the first step that fails or leaves nothing to do;
 * store_update_schedule sleeps, puts the attempt off while a transfer is active and logs each
 * outcome. store_update_thread joins the two with the app's sleeper and transfer state. All of it
 * blocks, so it needs a thread of its own.
 */
#include "app/updates/store_update.hpp"

#include "log_targets.hpp"
#include "support/log.hpp"

namespace marvolin::desktop {

namespace {

// Needs one overload per alternative of StoreUpdateOutcome; a missing one stops std::visit from
// compiling.
struct LogForm {
    std::string operator()(const StoreNoUpdate&) const { return "NoUpdate"; }
    std::string operator()(const StoreNotSilent&) const { return "NotSilent"; }
    std::string operator()(const StoreInstalled& i) const {
        return "Installed(\"" + i.state + "\")";
    }
};

}  // namespace

std::string log_form(const StoreUpdateOutcome& outcome) {
    return std::visit(LogForm{}, outcome);
}

Result<StoreUpdateOutcome, platform::SystemCallError> store_update_install(
    const StoreServices& services) {
    auto context = services.store->default_context();
    if (!context) {
        return fail(context.error());
    }
    auto count = (*context)->find_package_updates();
    if (!count) {
        return fail(count.error());
    }
    if (*count == 0) {
        return StoreNoUpdate{};
    }
    auto silent = (*context)->can_silently_download_updates();
    if (!silent) {
        return fail(silent.error());
    }
    // Decided before the restart is registered, so an update that may not be silent leaves no
    // registration behind.
    if (!*silent) {
        return StoreNotSilent{};
    }
    log::info(log_target::store_update,
              "Store update available, installing; Windows restarts the app afterwards",
              {log::number("count", *count)});
    // Without the registration the program would not come back after the install.
    if (auto registered = services.restart->register_restart(kRestartCommandLine); !registered) {
        return fail(registered.error());
    }
    // Comes last because the install can end the process: the log line and the registration have
    // to be done by then.
    auto state = (*context)->silently_download_and_install_updates();
    if (!state) {
        return fail(state.error());
    }
    return StoreInstalled{"StorePackageUpdateState(" + std::to_string(*state) + ")"};
}

void store_update_schedule(
    platform::BlockingSleeper& sleeper, const std::function<bool()>& transfer_active,
    const std::function<Result<StoreUpdateOutcome, platform::SystemCallError>()>& attempt,
    const std::function<bool()>& running) {
    // Holds the wait before the next look. With a transfer active at 180 s the next look is at 780
    // s; an attempt there, failed or not, is followed by a wait of 21600 s. A postponed pass skips
    // the running check at the end.
    std::chrono::seconds delay = kFirstStoreCheck;
    for (;;) {
        sleeper.sleep_for(delay);
        if (transfer_active()) {
            delay = kStorePostponement;
            continue;
        }
        if (auto outcome = attempt(); outcome) {
            log::info(log_target::store_update, "Store update check",
                      {log::display("outcome", log_form(*outcome))});
        } else {
            log::warn(log_target::store_update, "Store update check failed",
                      {log::display("error", outcome.error().text())});
        }
        delay = kStoreInterval;
        if (!running()) {
            return;
        }
    }
}

void store_update_thread(AppHandle app, StoreServices services) {
    // Capturing by reference is enough: the schedule runs inside this call, so both parameters
    // outlive the lambdas.
    store_update_schedule(
        *app->services.blocking_sleeper, [&app] { return is_transfer_active(*app); },
        [&services] { return store_update_install(services); });
}

}  // namespace marvolin::desktop
