/*
 * Packs what the setup step needs on Linux into one object, mostly as callbacks. Building it
 * starts none of the background work: a loop begins when its callback is called with App, and then
 * runs as a task on App's runtime.
 */
#include "linux_setup_services.hpp"

#include "app/commands/opener_commands.hpp"
#include "app/firewall/firewall_commands.hpp"
#include "platform/linux/logind_keep_awake.hpp"
#include "support/log.hpp"

namespace marvolin::desktop {

std::shared_ptr<const SetupServices> linux_setup_services(
    std::vector<std::string> args, std::shared_ptr<platform::TrayFactory> tray,
    std::shared_ptr<Updates> updates, std::function<void(int)> exit) {
    auto s = std::make_shared<SetupServices>();
    s->tray = std::move(tray);
    s->keep_awake = std::make_shared<platform::linux_os::LogindKeepAwake>();
    s->args = std::move(args);
    s->exit = std::move(exit);
    s->start_firewall_loop = [](const AppHandle& app) {
        app->services.runtime->spawn(firewall_state_loop(app));
    };
    // This callback and check_for_updates each hold a share of the same updater. With a null one
    // both do nothing, so callers need no check of their own.
    s->start_update_loop = [updates](const AppHandle& app) {
        if (updates) {
            app->services.runtime->spawn(update_check_loop(app, updates));
        }
    };
    // Never packaged on Linux: the store thread has nothing to talk to.
    s->start_store_update_thread = [](const AppHandle&) {};
    s->check_for_updates = [updates](const AppHandle& app) {
        if (updates) {
            app->services.runtime->spawn(check_for_updates(app, updates));
        }
    };
    s->take_update_relaunch_marker = [](const AppHandle& app) {
        return take_update_relaunch_marker(*app);
    };
    // Reduces the result to success or an error text; whatever else a successful open returns is
    // dropped.
    s->open_target_folder = [](const AppHandle& app) -> Result<void, std::string> {
        if (auto opened = open_target_folder(*app); !opened) {
            return fail(std::move(opened.error()));
        }
        return {};
    };
    return s;
}

}  // namespace marvolin::desktop
