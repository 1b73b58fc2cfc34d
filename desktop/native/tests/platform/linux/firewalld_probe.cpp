// The firewall as the real program sees it on the system bus, for the outside check:
//   firewalld_probe state            prints the state's text
//   firewalld_probe allow PROGRAM    runs the command firewall_allow, whose helper run starts
//                                    PROGRAM, and prints the reply or "rejected: " and the text
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/firewall/firewall_commands.hpp"
#include "app/texts/ui_text.hpp"
#include "config.hpp"
#include "linux_app_services.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/spawned_processes.hpp"
#include "support/runtime.hpp"

using namespace marvolin;
using namespace marvolin::desktop;

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    Runtime runtime(Runtime::Options{1, 2});
    const auto platform = platform::linux_os::make_platform();
    set_ui_language_sources(platform.environment, platform.languages);
    AppServices services = linux_app_services(runtime, platform, nullptr);
    if (mode == "allow" && argc > 2) {
        services.elevated = std::make_shared<platform::linux_os::SpawnElevatedRunner>(argv[2]);
    } else if (mode != "state") {
        std::fprintf(stderr, "usage: %s state | allow PROGRAM\n", argv[0]);
        return 2;
    }
    auto app = std::make_shared<App>(resolve_data_dir(), std::move(services));
    if (mode == "state") {
        std::printf(
            "%s\n",
            std::string(firewall_state_text(read_firewall_state(firewall_access(*app)))).c_str());
        return 0;
    }
    auto reply = runtime.block_on(firewall_allow(app));
    if (!reply) {
        std::printf("job failed: %s\n", reply.error().text().c_str());
        return 1;
    }
    if (!*reply) {
        std::printf("rejected: %s\n", reply->error().c_str());
        return 0;
    }
    std::printf("%s\n", (*reply)->dump().c_str());
    return 0;
}
