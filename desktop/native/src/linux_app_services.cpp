/*
 * Fills the table of services that App works through with their Linux implementations. Most are
 * created here and owned by the table. The runtime is only borrowed through a plain pointer, and
 * the window host comes from the caller, already started.
 */
#include "linux_app_services.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include "platform/linux/firewalld.hpp"
#include "platform/linux/health_sources.hpp"
#include "platform/linux/libnotify_notifications.hpp"
#include "platform/linux/socket_port_probe.hpp"
#include "platform/linux/spawned_processes.hpp"
#include "platform/linux/statvfs_volumes.hpp"
#include "platform/linux/thread_sleeper.hpp"
#include "platform/linux/xdg_autostart.hpp"

namespace marvolin::desktop {

AppServices linux_app_services(Runtime& runtime, const platform::Platform& platform,
                               std::shared_ptr<platform::WindowHost> windows) {
    using namespace platform::linux_os;
    AppServices services;
    services.runtime = &runtime;
    services.core = std::make_shared<LiveCoreServices>(runtime, boost::asio::ip::address_v4::any());
    services.platform = platform;
    services.notifications = std::make_shared<LibnotifyNotifications>("Marvolin");
    services.autostart = std::make_shared<XdgAutostart>(platform.environment, platform.executable);
    services.volumes = std::make_shared<StatvfsVolumes>();
    services.ports = std::make_shared<SocketPortProbe>();
    services.blocking_sleeper = std::make_shared<ThreadSleeper>();
    services.windows = std::move(windows);
    services.firewall = std::make_shared<FirewalldFirewall>(platform.executable);
    services.variables = std::make_shared<EnvironVariableLookup>();
    services.elevated = std::make_shared<SpawnHelperRunner>();
    // Wraps an XdgAutostart of its own, built from the same environment and executable as the
    // autostart service above. A change to how one is constructed has to be made to the other too.
    services.registry = std::make_shared<XdgStartupApproved>(
        std::make_shared<XdgAutostart>(platform.environment, platform.executable));
    services.startup_tasks = std::make_shared<NoStartupTasks>();
    services.processes = std::make_shared<SpawnProcessRunner>();
    return services;
}

}  // namespace marvolin::desktop
