#include "app/startup/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#include "app/log/log_files.hpp"
#include "app/log/log_pipeline.hpp"
#include "app/startup/process_exit.hpp"
#include "app/startup/start_instant.hpp"
#include "app/texts/ui_text.hpp"
#include "config.hpp"
#include "log_targets.hpp"
#include "platform/file.hpp"
#include "support/log.hpp"
#include "support/path.hpp"
#include "tls/server_config.hpp"
#include "version.hpp"

namespace marvolin::desktop {

namespace fs = std::filesystem;

bool is_firewall_helper(std::span<const std::string> args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a == kFirewallHelperArg; });
}

bool is_test_mode(const platform::Environment& env) {
    return env.is_set_non_empty("MARVOLIN_E2E");
}

namespace {

// Exits with 0 when the rule was added, 2 when the user declined the authorization, else 1.
// The exit writes the log out first.
[[noreturn]] void run_firewall_helper(std::span<const std::string> args, const fs::path& data_dir,
                                      const StartupHooks& hooks) {
    log::info(log_target::shell, "Marvolin firewall helper starting",
              {log::text("version", kAppVersion)});
    Result<void, FirewallHelperError> added = {};
    if (auto port = helper_port(args, data_dir); !port) {
        added = fail(FirewallHelperError{FirewallHelperError::Kind::failed, port.error()});
    } else {
        added = hooks.add_firewall_rule(*port);
    }
    int code = 0;
    if (!added) {
        log::error(log_target::shell, "firewall helper failed",
                   {log::display("error", added.error().text)});
        code = added.error().kind == FirewallHelperError::Kind::cancelled ? kFirewallHelperDeclined
                                                                          : kFirewallHelperFailed;
    }
    exit_process(code);
}

// The context construction on its own thread with a deep stack; a failure ends the process.
BuiltContext build_context_on_thread(const platform::Platform& platform,
                                     const StartupHooks& hooks) {
    std::optional<BuiltContext> built;
    std::optional<std::string> failure;
    auto started = platform.threads->run_and_wait(kContextThreadName, kContextThreadStack, [&] {
        try {
            built = hooks.build_context();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
    });
    if (!started) {
        fatal("unable to create thread with 8MiB stack: " + started.error().message);
    }
    if (!built) {
        fatal("the generated application context failed during its creation: " +
              failure.value_or("no context"));
    }
    return std::move(*built);
}

}  // namespace

void run_with(std::span<const std::string> args, const platform::Platform& platform,
              const StartupHooks& hooks) {
    // Nothing is recorded until the pipeline stands; the core would otherwise write to
    // standard error.
    log::set_sink(nullptr);
    set_ui_language_sources(platform.environment, platform.languages);

    const fs::path data_dir = resolve_data_dir();
    const fs::path logs_dir = data_dir / "logs";
    // Settings, phone names and logs are the user's alone; a failure shows at the log file.
    (void)file::create_private_folder(data_dir);
    (void)file::create_private_folder(logs_dir);
    logging::prune_old_logs(logs_dir, platform.clock->system_now());

    if (auto logging = logging::start_logging(logs_dir, platform, stdout); !logging) {
        fatal(logging.error().message);
    }
    if (is_firewall_helper(args)) {
        run_firewall_helper(args, data_dir, hooks);
    }

    log::info(
        log_target::shell, "Marvolin desktop starting",
        {log::text("version", kAppVersion), log::display("data_dir", path_text_lossy(data_dir)),
         log::flag("packaged", platform.package->is_packaged())});
    tls::install_crypto_provider();
    const bool test_mode = is_test_mode(*platform.environment);
    if (test_mode) {
        // The line's wording is fixed. Its "single-instance lock" is the start gate and the
        // hand-over it leads to; the data folder is still held below.
        log::info(log_target::shell,
                  "e2e mode: no windows, no single-instance lock, no self-update, no firewall "
                  "check");
    }
    store_start_instant(platform.clock->monotonic_now());

    BuiltContext context = build_context_on_thread(platform, hooks);

    std::unique_ptr<ApplicationBuilder> builder = hooks.make_builder();
    builder->set_log_flush([] { log::flush(kHelperLogFlush); });
    std::optional<fs::path> gate_place;
    if (!test_mode) {
        gate_place = hooks.start_gate(context.identifier, data_dir);
    }
    // In test mode too: two instances on one data folder would overwrite each other's state.
    hooks.hold_data_folder(data_dir);
    if (gate_place) {
        builder->add_single_instance(*gate_place);
    }
    builder->add_plugins();
    builder->manage_app_state(data_dir);
    builder->set_handlers();
    if (auto built = builder->build(context); !built) {
        fatal("error while building Marvolin: " + built.error());
    }
    auto ended = builder->run();
    if (!ended) {
        fatal("Failed to setup app: " + ended.error());
    }
    exit_process(*ended);
}

}  // namespace marvolin::desktop
