// The start of the desktop process, in order: data and log folders, pruning, logging, the
// firewall helper mode, the start event, the application context on its own thread, and the
// application build and event loop. Steps that belong to other parts of the program come in
// as hooks.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/firewall/firewall_helper.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"

namespace marvolin::desktop {

namespace config {
struct AppContext;
}

inline constexpr std::string_view kFirewallHelperArg = "--firewall-allow";
inline constexpr std::size_t kContextThreadStack = 8'388'608;
inline constexpr std::string_view kContextThreadName = "app-context";
inline constexpr std::chrono::seconds kHelperLogFlush{1};

// What the context construction hands back: the context for the application build and its
// identifier for the start gate.
struct BuiltContext {
    std::shared_ptr<const config::AppContext> context;
    std::string identifier;
};

// The web-view application as start-up builds it. The event loop prevents an exit request
// without a code (the last window closed) and lets one with a code through.
class ApplicationBuilder {
public:
    virtual ~ApplicationBuilder() = default;
    // The single-instance plug-in, serving later starts at GATE_PLACE, where the gate that let
    // this start through sends them; left out in test mode.
    virtual void add_single_instance(const std::filesystem::path& gate_place) = 0;
    // Dialogs, notifications, updater, opener, autostart ("--autostart"), in that order.
    virtual void add_plugins() = 0;
    // The managed App state, with its data folder.
    virtual void manage_app_state(const std::filesystem::path& data_dir) = 0;
    // The command handler and the setup step.
    virtual void set_handlers() = 0;
    // How the log's queued lines are written out before the process is replaced.
    virtual void set_log_flush(std::function<void()> /*flush*/) {}
    virtual Result<void, std::string> build(const BuiltContext& context) = 0;
    // Runs the event loop until an explicit exit: its code, or the setup step's error.
    virtual Result<int, std::string> run() = 0;
};

struct StartupHooks {
    // The firewall helper's one job: let the service's TCP port through.
    std::function<Result<void, FirewallHelperError>(std::uint16_t port)> add_firewall_rule;
    // Runs on the context thread; an exception is the construction's abnormal end.
    std::function<BuiltContext()> build_context;
    // The single-start gate, for the instance of DATA_DIR; it may end the process itself.
    // Returns the place the gate works in, worked out once for the gate and the plug-in; none
    // where the start goes on without a gate (and serves no later starts).
    std::function<std::optional<std::filesystem::path>(std::string_view identifier,
                                                       const std::filesystem::path& data_dir)>
        start_gate;
    // The lock that keeps other instances off the data folder; it may end the process itself.
    std::function<void(const std::filesystem::path& data_dir)> hold_data_folder;
    std::function<std::unique_ptr<ApplicationBuilder>()> make_builder;
};

// Whether any argument, the program path included, is exactly "--firewall-allow".
bool is_firewall_helper(std::span<const std::string> args);
// MARVOLIN_E2E present and not empty.
bool is_test_mode(const platform::Environment& env);

// Runs the start with ARGS (the program path first); never returns.
[[noreturn]] void run_with(std::span<const std::string> args, const platform::Platform& platform,
                           const StartupHooks& hooks);

}  // namespace marvolin::desktop
