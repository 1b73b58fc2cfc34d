// The firewall as the real program sees it on the system bus, for the outside check:
//   firewalld_probe state            prints the state's text
//   firewalld_probe allow PROGRAM    runs the command firewall_allow, whose helper run starts
//                                    PROGRAM, and prints the reply or "rejected: " and the text
//   firewalld_probe serve PROGRAM    starts the receiving service from the data folder's
//                                    settings first and prints "bound PORT", then as allow
//   firewalld_probe add PORT MS      adds the rule for PORT in this process, as the helper
//                                    does, with its calls ending MS ms from now, and prints
//                                    "added" or "failed: " and the text
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/firewall/firewall_commands.hpp"
#include "app/firewall/firewall_rules.hpp"
#include "app/lifecycle/app_state.hpp"
#include "app/texts/ui_text.hpp"
#include "config.hpp"
#include "linux_app_services.hpp"
#include "platform/linux/firewalld.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/spawned_processes.hpp"
#include "support/runtime.hpp"

using namespace marvolin;
using namespace marvolin::desktop;

namespace {

// The real service without its DNS-SD announcement, which has no place in the check.
class UnannouncedCoreServices final : public CoreServices {
public:
    explicit UnannouncedCoreServices(std::shared_ptr<CoreServices> real) : real_(std::move(real)) {}
    Result<std::shared_ptr<service::CoreState>, service::CoreError> open_core_state(
        const std::filesystem::path& data_dir, Config config) override {
        return real_->open_core_state(data_dir, std::move(config));
    }
    Result<server::ServerHandle> bind_server(std::shared_ptr<service::CoreState> state,
                                             std::uint16_t preferred_port) override {
        return real_->bind_server(std::move(state), preferred_port);
    }
    Result<std::unique_ptr<Advertisement>, MdnsError> mdns_announce(std::string_view,
                                                                    std::string_view,
                                                                    std::uint16_t) override {
        return fail(MdnsError{"not announced in the check"});
    }

private:
    std::shared_ptr<CoreServices> real_;
};

int add_rule(const platform::Platform& platform, const char* port, const char* ms) {
    auto executable = std::make_shared<platform::linux_os::ProcExecutablePath>();
    const platform::linux_os::CallDeadline deadline{
        platform.clock, platform.clock->monotonic_now() + std::chrono::milliseconds(std::atoi(ms))};
    const FirewallAccess access{
        std::make_shared<platform::linux_os::FirewalldFirewall>(executable, deadline), executable,
        std::make_shared<platform::linux_os::EnvironVariableLookup>(),
        static_cast<std::uint16_t>(std::atoi(port))};
    auto added = add_firewall_rule(access, "check");
    if (added) {
        std::printf("added\n");
    } else {
        std::printf("failed: %s\n", added.error().text.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    Runtime runtime(Runtime::Options{1, 2});
    const auto platform = platform::linux_os::make_platform();
    set_ui_language_sources(platform.environment, platform.languages);
    AppServices services = linux_app_services(runtime, platform, nullptr);
    services.core = std::make_shared<UnannouncedCoreServices>(services.core);
    if (mode == "add" && argc > 3) {
        return add_rule(platform, argv[2], argv[3]);
    }
    if ((mode == "allow" || mode == "serve") && argc > 2) {
        services.elevated = std::make_shared<platform::linux_os::SpawnHelperRunner>(argv[2]);
    } else if (mode != "state") {
        std::fprintf(stderr, "usage: %s state | allow PROGRAM | serve PROGRAM | add PORT MS\n",
                     argv[0]);
        return 2;
    }
    auto app = std::make_shared<App>(resolve_data_dir(), std::move(services));
    if (mode == "state") {
        std::printf(
            "%s\n",
            std::string(firewall_state_text(read_firewall_state(firewall_access(*app)))).c_str());
        return 0;
    }
    if (mode == "serve") {
        auto config = load_config(config_path(app->data_dir));
        if (!config || !*config) {
            std::fprintf(stderr, "no settings to start the service from\n");
            return 1;
        }
        if (auto started = start_backend(app, **config); !started) {
            std::fprintf(stderr, "the service did not start: %s\n", started.error().c_str());
            return 1;
        }
        std::printf("bound %u\n", unsigned{service_port(*app)});
    }
    auto reply = runtime.block_on(firewall_allow(app));
    if (!reply) {
        std::printf("job failed: %s\n", reply.error().text().c_str());
    } else if (!*reply) {
        std::printf("rejected: %s\n", reply->error().c_str());
    } else {
        std::printf("%s\n", (*reply)->dump().c_str());
    }
    // The service, if any, ends with the process, as in the program.
    std::fflush(stdout);
    std::_Exit(reply ? 0 : 1);
}
