#include "host/window_host_factory.hpp"

namespace marvolin::desktop::host {

PageServer embedded_page_server(std::shared_ptr<const AssetProvider> assets,
                                std::string configured_policy) {
    return [assets = std::move(assets),
            policy = std::move(configured_policy)](std::string_view request) {
        return serve_asset(*assets, policy, request, os_random_nonce);
    };
}

HostSettings host_settings(std::shared_ptr<const config::AppContext> context,
                           platform::CommandHandler commands,
                           std::shared_ptr<platform::Opener> opener) {
    HostSettings settings;
    settings.pages = embedded_page_server(
        std::shared_ptr<const AssetProvider>(context, &context->assets), context->config.csp);
    settings.permissions =
        std::shared_ptr<const config::PermissionTable>(context, &context->permissions);
    if (context->global_scripts) {
        settings.page_scripts = *context->global_scripts;
    }
    settings.commands = std::move(commands);
    settings.version = context->config.app_version;
    settings.opener = std::move(opener);
    settings.default_window_icon = context->default_window_icon;
    return settings;
}

}  // namespace marvolin::desktop::host
