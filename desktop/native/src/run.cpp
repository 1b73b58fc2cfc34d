// Where the program's parts are put together: the Linux platform and the start-up hooks.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/firewall/firewall_rules.hpp"
#include "app/run.hpp"
#include "app/startup.hpp"
#include "app/texts/ui_text.hpp"
#include "assets/embedded_asset_table.hpp"
#include "config.hpp"
#include "config/app_context.hpp"
#include "platform/linux/firewalld.hpp"
#include "linux_single_start.hpp"
#include "platform/linux/linux_platform.hpp"

namespace marvolin::desktop {

namespace {

// Until the web-view host is built into the program, the build step reports that it is not.
class NoHostBuilder final : public ApplicationBuilder {
public:
    void add_single_instance() override {}
    void add_plugins() override {}
    void manage_app_state(const std::filesystem::path&) override {}
    void set_handlers() override {}
    Result<void, std::string> build(const BuiltContext&) override {
        return fail(std::string("no web-view host in this build"));
    }
    Result<int, std::string> run() override { return fail(std::string("not built")); }
};

StartupHooks make_hooks(const platform::Platform& platform, std::span<const std::string> args) {
    return StartupHooks{
        .add_firewall_rule = []() -> Result<void, std::string> {
            auto executable = std::make_shared<platform::linux_os::ProcExecutablePath>();
            const FirewallAccess access{
                std::make_shared<platform::linux_os::FirewalldFirewall>(
                    platform::linux_os::configured_port(resolve_data_dir()), executable),
                executable, std::make_shared<platform::linux_os::EnvironVariableLookup>()};
            return add_firewall_rule(access, ui_text("firewall.rule_description"));
        },
        .build_context =
            [] {
                return BuiltContext{nullptr, "app.marvolin"};
            },
        .start_gate =
            [platform, args](std::string_view identifier) {
                pass_linux_start_gate(identifier, *platform.environment, *platform.clock, args);
            },
        .make_builder = [] { return std::make_unique<NoHostBuilder>(); },
    };
}

}  // namespace

void run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const auto platform = platform::linux_os::make_platform();
    run_with(args, platform, make_hooks(platform, args));
}

}  // namespace marvolin::desktop
