/*
 * Assembles the updater component for Linux: the running version, a libcurl client that sends the
 * updater's user agent, and an installer on the data home whose last step goes through an exec
 * replacer. Endpoints and the public key are not needed yet; they arrive with build().
 */
#include "update/linux_updater.hpp"

#include "platform/linux/curl_http_client.hpp"
#include "platform/linux/versioned_install.hpp"
#include "version.hpp"

namespace marvolin::desktop::update {

std::string updater_user_agent() {
    return "marvolin-desktop/" + std::string(kAppVersion);
}

Result<std::shared_ptr<UpdaterComponent>, std::string> make_linux_updater_component(
    const platform::Environment& env, std::function<void()> before_exec) {
    // Resolved first, so a missing data home is reported before a component exists.
    auto home = platform::linux_os::program_data_home(env);
    if (!home) {
        return fail(home.error());
    }
    return std::shared_ptr<UpdaterComponent>(std::make_shared<FeedUpdaterComponent>(
        std::string(kAppVersion),
        std::make_shared<platform::linux_os::CurlHttpClient>(updater_user_agent()),
        std::make_shared<platform::linux_os::VersionedInstall>(
            std::move(*home),
            std::make_shared<platform::linux_os::ExecvReplacer>(std::move(before_exec)))));
}

}  // namespace marvolin::desktop::update
