// Where the program's parts are put together: the Linux platform, the start-up hooks and the
// application builder.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/firewall/firewall_helper.hpp"
#include "app/firewall/firewall_rules.hpp"
#include "app/run.hpp"
#include "app/startup/startup.hpp"
#include "app/texts/ui_text.hpp"
#include "assets/embedded_asset_table.hpp"
#include "config/app_context.hpp"
#include "linux_application.hpp"
#include "linux_single_start.hpp"
#include "platform/linux/firewalld.hpp"
#include "platform/linux/linux_platform.hpp"

namespace marvolin::desktop {

namespace {

// The hooks copy the platform, sharing ownership of its handles, but hold ARGS only as a view: the
// strings behind it must outlive every call of start_gate and make_builder.
StartupHooks make_hooks(const platform::Platform& platform, std::span<const std::string> args) {
    return StartupHooks{
        .add_firewall_rule = [platform](std::uint16_t port) -> Result<void, FirewallHelperError> {
            auto executable = std::make_shared<platform::linux_os::ProcExecutablePath>();
            // Taken when the hook is called, not when the hooks are made, so time spent in
            // start-up before that does not eat into the allowance. It is a fixed point on the
            // monotonic clock, not a duration.
            const platform::linux_os::CallDeadline deadline{
                platform.clock, platform.clock->monotonic_now() + kFirewallHelperDeadline};
            const FirewallAccess access{
                std::make_shared<platform::linux_os::FirewalldFirewall>(executable, deadline),
                executable, std::make_shared<platform::linux_os::EnvironVariableLookup>(), port};
            return add_firewall_rule(access, ui_text("firewall.rule_description"));
        },
        .build_context =
            [] {
                auto context = std::make_shared<const config::AppContext>(
                    config::build_app_context(embedded_asset_table()));
                // Copied out before the context is moved: the braces below are evaluated left to
                // right, so reading it there would go through an already emptied pointer.
                std::string identifier = context->config.identifier;
                return BuiltContext{std::move(context), std::move(identifier)};
            },
        .start_gate =
            [platform, args](std::string_view identifier, const std::filesystem::path& data_dir) {
                return pass_linux_start_gate(identifier, data_dir, *platform.environment,
                                             *platform.clock, args);
            },
        .hold_data_folder =
            [platform](const std::filesystem::path& data_dir) {
                hold_linux_data_folder(data_dir, *platform.clock);
            },
        .make_builder =
            [platform, args] {
                // The builder gets its own copies of the strings, not the view.
                return make_linux_application_builder(
                    platform, std::vector<std::string>(args.begin(), args.end()));
            },
    };
}

}  // namespace

void run(int argc, char** argv) {
    // Includes argv[0], the program's name as it was started. This vector owns the strings that
    // the hooks view, so it has to stay in place, unchanged, until run_with returns.
    std::vector<std::string> args(argv, argv + argc);
    const auto platform = platform::linux_os::make_platform();
    run_with(args, platform, make_hooks(platform, args));
}

}  // namespace marvolin::desktop
