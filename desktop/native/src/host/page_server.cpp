/*
 * Maps page addresses to embedded assets and gathers the window host's settings. A page's URL is
 * cut down to what follows the origin, and the page server answers that remainder under the
 * configured policy. The settings take the assets, the policy and the permissions from one
 * application context.
 */
#include "host/window_host_factory.hpp"

namespace marvolin::desktop::host {

// The result is a view into URL, so that text must outlive it. A query or fragment stays part of
// it.
std::optional<std::string_view> page_request(std::string_view url) {
    // The origin without its path's slash: "marvolin://localhost".
    const auto origin = platform::kPageOrigin.substr(0, platform::kPageOrigin.size() - 1);
    if (!url.starts_with(origin)) {
        return std::nullopt;
    }
    auto rest = url.substr(origin.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
        return std::nullopt;  // another host that begins like ours
    }
    return rest;
}

PageServer embedded_page_server(std::shared_ptr<const AssetProvider> assets,
                                std::string configured_policy) {
    return [assets = std::move(assets),
            policy = std::move(configured_policy)](std::string_view request) {
        return serve_asset(*assets, policy, request, os_random_nonce);
    };
}

HostSettings host_settings(std::shared_ptr<const config::AppContext> context,
                           platform::CommandHandler commands,
                           std::shared_ptr<platform::Opener> opener,
                           std::shared_ptr<platform::MainThreadPoster> main_thread) {
    HostSettings settings;
    // Points at a member but shares ownership of the whole context, so the page server keeps the
    // context alive.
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
    settings.main_thread = std::move(main_thread);
    settings.default_window_icon = context->default_window_icon;
    return settings;
}

}  // namespace marvolin::desktop::host
