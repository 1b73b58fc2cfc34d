// The program's web-view host: real windows on GTK3 + WebKitGTK, or, in the windowless test
// mode, windows and dialogs kept as records. Nothing here exposes GTK.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/serve_asset.hpp"
#include "config/app_context.hpp"
#include "config/permissions.hpp"
#include "platform/main_thread.hpp"
#include "platform/window_host.hpp"

namespace marvolin::desktop::host {

// Answers a request of a page for the address behind the page origin ("", "help/x.html?y").
using PageServer = std::function<ServedAsset(std::string_view request)>;

struct HostSettings {
    PageServer pages;
    // The application context's command permissions: which window may call which command,
    // and which addresses the opener may open.
    std::shared_ptr<const config::PermissionTable> permissions;
    // The context's global scripts (the bridge), put into every page after the host's own
    // preamble; static text.
    std::vector<std::string_view> page_scripts;
    // The program's own commands.
    platform::CommandHandler commands;
    // What "plugin:app|version" answers.
    std::string version;
    std::shared_ptr<platform::Opener> opener;                 // required
    std::shared_ptr<platform::MainThreadPoster> main_thread;  // required
    // The icon of a window given none of its own.
    std::optional<config::Image> default_window_icon;
    // How long a show waits for its page to be drawn at most: a page that never draws still
    // shows.
    std::chrono::milliseconds show_bound{3000};
};

// The settings from the application context, which must outlive the host.
HostSettings host_settings(std::shared_ptr<const config::AppContext> context,
                           platform::CommandHandler commands,
                           std::shared_ptr<platform::Opener> opener,
                           std::shared_ptr<platform::MainThreadPoster> main_thread);

// The address behind the page origin in URL ("" for the bare origin, "/help/x.html?y",
// "?start=a"); none for an address of any other origin.
std::optional<std::string_view> page_request(std::string_view url);

// The page server over the embedded pages with the configured policy, fresh nonces per load.
PageServer embedded_page_server(std::shared_ptr<const AssetProvider> assets,
                                std::string configured_policy);

// Real windows. Call on the main thread after gtk_init; the host belongs to that thread.
std::shared_ptr<platform::WindowHost> make_gtk_window_host(HostSettings settings);

// The host of this run, on the main thread: windowless in the test mode (no display is
// opened, GTK is not initialised), else real windows; fails when no display can be opened.
Result<std::shared_ptr<platform::WindowHost>, std::string> start_window_host(HostSettings settings,
                                                                             bool windowless);

// Windowless test mode: windows are records (created, shown, hidden, closed as asked; close
// requests still run the handlers), dialogs answer as cancelled, emits are logged at DEBUG.
std::shared_ptr<platform::WindowHost> make_headless_window_host(
    std::shared_ptr<platform::Opener> opener,
    std::shared_ptr<platform::MainThreadPoster> main_thread);

// The desktop's default handlers through GIO.
std::shared_ptr<platform::Opener> make_gio_opener();

}  // namespace marvolin::desktop::host
