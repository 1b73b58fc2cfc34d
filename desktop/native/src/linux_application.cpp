/*
 * Assembles the Linux program in two steps. The builder's setters only store their values; build
 * then starts the window host, the runtime, App and the receiver of later starts, in that order,
 * and run prepares the updater, performs the setup and enters the main loop. The host needs a
 * command handler before App exists, and App needs the host, so HandlerSlot stands between them:
 * the host gets a forwarder first, and the real handler is put in once App is made.
 */
#include "linux_application.hpp"

#include <mutex>
#include <optional>

#include "app/commands/command_dispatch.hpp"
#include "app/startup/setup.hpp"
#include "app/updates/update.hpp"
#include "config/app_context.hpp"
#include "host/window_host_factory.hpp"
#include "linux_app_services.hpp"
#include "linux_setup_services.hpp"
#include "linux_single_start.hpp"
#include "log_targets.hpp"
#include "platform/linux/glib_main_loop.hpp"
#include "platform/linux/gtk_status_icon_tray.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "update/linux_updater.hpp"

namespace marvolin::desktop {

namespace {

// The host needs the command handler before App exists; calls arriving before App is made
// are rejected.
class HandlerSlot {
public:
    // May run while calls already arrive, hence the lock. A call sees either no handler or the
    // complete one.
    void fill(platform::CommandHandler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    platform::CommandHandler forwarder() {
        // Captures the slot's address, so the slot must outlive every forwarder made from it.
        return [this](platform::CommandCall call, platform::CommandResponder respond) {
            platform::CommandHandler handler;
            {
                // Copied under the lock and called after its release, so a slow handler does not
                // hold up other calls, and one that comes back to the slot does not deadlock.
                std::lock_guard lock(mutex_);
                handler = handler_;
            }
            if (!handler) {
                respond(fail(std::string("the program is still starting")));
                return;
            }
            handler(std::move(call), std::move(respond));
        };
    }

private:
    std::mutex mutex_;
    platform::CommandHandler handler_;
};

// Returns null when the settings are absent or unusable, or when no updater component can be made.
// Each case is logged as a warning and the program runs on without self-update, so users of the
// result must check it.
std::shared_ptr<Updates> make_updates(const config::AppContext& context,
                                      const platform::Environment& env,
                                      std::function<void()> flush_log) {
    const auto& plugins = context.config.plugins;
    if (!plugins.is_object() || !plugins.contains("updater")) {
        log::warn(log_target::shell, "no updater settings in the application context");
        return nullptr;
    }
    auto settings = update::updater_settings_from(plugins.at("updater"));
    if (!settings) {
        log::warn(log_target::shell, "updater settings unusable",
                  {log::display("error", settings.error())});
        return nullptr;
    }
    auto component = update::make_linux_updater_component(env, std::move(flush_log));
    if (!component) {
        log::warn(log_target::shell, "no self-update", {log::display("error", component.error())});
        return nullptr;
    }
    return std::make_shared<Updates>(std::move(*settings), std::move(*component));
}

// The setters must run before the step that reads their values: build takes the gate and data
// directories, run takes the log flush. run also needs a successful build, since it uses the
// context and App without checking them.
class LinuxApplicationBuilder final : public ApplicationBuilder {
public:
    LinuxApplicationBuilder(platform::Platform platform, std::vector<std::string> args)
        : platform_(std::move(platform)), args_(std::move(args)) {}

    // The receiver of later starts' hand-overs; it needs App, so it is served from build.
    void add_single_instance(const std::filesystem::path& gate_place) override {
        // Also the switch for hand-overs: if this is not called, build makes no receiver.
        gate_dir_ = gate_place;
    }
    // Dialogs and the opener are the host's; notifications and autostart are App's services;
    // the updater is made in build from the context's settings.
    void add_plugins() override {}
    void manage_app_state(const std::filesystem::path& data_dir) override { data_dir_ = data_dir; }
    void set_handlers() override {}
    void set_log_flush(std::function<void()> flush) override { flush_log_ = std::move(flush); }

    Result<void, std::string> build(const BuiltContext& built) override {
        if (!built.context) {
            return fail(std::string("no application context"));
        }
        context_ = built.context;
        const bool windowless = is_test_mode(*platform_.environment);
        auto settings = host::host_settings(context_, slot_.forwarder(), host::make_gio_opener(),
                                            platform_.main_thread);
        // A host that cannot start ends build here, before the runtime and App exist.
        auto windows = host::start_window_host(std::move(settings), windowless);
        if (!windows) {
            return fail(std::move(windows.error()));
        }
        windows_ = std::move(*windows);
        runtime_.emplace();
        app_ = std::make_shared<App>(data_dir_, linux_app_services(*runtime_, platform_, windows_));
        // From here on commands reach App. A page that called earlier got "the program is still
        // starting" as its answer.
        slot_.fill(make_command_handler(app_));
        if (gate_dir_) {
            // The callback holds its own handle to App instead of the builder's address.
            auto receiver = serve_second_starts(
                built.identifier, *gate_dir_, data_dir_, [app = app_](SecondStart start) {
                    on_second_instance(app, std::move(start.activation_token));
                });
            // Without a receiver the gate and the data lock still keep later starts out; only
            // their hand-over to this instance is lost.
            if (receiver) {
                second_starts_ = std::move(*receiver);
            } else {
                log::warn(log_target::instance, "second starts cannot reach this instance",
                          {log::display("error", receiver.error())});
            }
        }
        return {};
    }

    Result<int, std::string> run() override {
        // Null is a valid result here; the setup callbacks then skip the update work.
        auto updates = make_updates(*context_, *platform_.environment, flush_log_);
        // The exit callback captures the builder for its loop, so the builder must outlive
        // whatever may still call it.
        auto services =
            linux_setup_services(args_, platform::linux_os::make_linux_tray_factory(),
                                 std::move(updates), [this](int code) { loop_.exit(code); });
        // A failed setup returns its error without entering the main loop.
        if (auto set_up = setup_app(app_, std::move(services)); !set_up) {
            return fail(std::move(set_up.error()));
        }
        return loop_.run();
    }

private:
    // Members are destroyed from the last to the first, so their order matters: the receiver goes
    // before the App handle, that before the runtime, and the window host before the main loop,
    // the handler slot and the context it was built on.
    platform::Platform platform_;
    std::vector<std::string> args_;
    std::filesystem::path data_dir_;
    std::function<void()> flush_log_;
    std::shared_ptr<const config::AppContext> context_;
    HandlerSlot slot_;
    platform::linux_os::GlibMainLoop loop_;
    std::shared_ptr<platform::WindowHost> windows_;
    // Tasks on the runtime hold App: the runtime is made before and outlives it.
    std::optional<Runtime> runtime_;
    AppHandle app_;
    std::optional<std::filesystem::path> gate_dir_;  // set: serve later starts there
    std::unique_ptr<platform::InstanceReceiver> second_starts_;
};

}  // namespace

std::unique_ptr<ApplicationBuilder> make_linux_application_builder(platform::Platform platform,
                                                                   std::vector<std::string> args) {
    return std::make_unique<LinuxApplicationBuilder>(std::move(platform), std::move(args));
}

}  // namespace marvolin::desktop
