/*
 * Assembles the application context from compile-time constants and a given asset table. The
 * one-argument builder passes the program's own version to the two-argument one, which fills the
 * configuration, wraps the table, parses the version, builds the permissions and then moves all
 * parts into the result. A failed parse or permission build throws before any context exists. The
 * icon, the scripts and the descriptive texts are views of static data, so they stay valid as long
 * as the program runs.
 */
#include "config/app_context.hpp"

#include <stdexcept>

#include "assets/page_policy.hpp"
#include "config/updater_settings.hpp"
#include "version.hpp"

namespace marvolin::desktop::config {

namespace {

constexpr std::uint8_t kDefaultWindowIcon[] = {
#include "config/default_window_icon.inc"
};
// 1,024 bytes, matching the 16 by 16 size given to the Image below; a different icon size means
// changing both.
static_assert(sizeof kDefaultWindowIcon == 16 * 16 * 4);

// The host's bridge, then each plug-in's script, in the order the host injects them.
constexpr std::string_view kPageScripts[] = {
#include "config/page_scripts.inc"
};

// The web-view framework is the program's own host, at its first major version.
constexpr std::string_view kDescription = "Marvolin desktop tray app (host v1)";
static_assert(kDescription.size() == 35);
constexpr std::string_view kBuildPackage = "marvolin-desktop";
constexpr std::string_view kAuthors = "";

// Fields not set here keep the defaults from their declarations.
AppConfig app_config() {
    AppConfig c;
    c.product_name = kProductName;
    c.app_version = kAppVersion;
    c.identifier = kIdentifier;
    c.csp = kConfiguredPagePolicy;
    c.frontend_dist = "../src";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};
    c.plugins = json::Json::object();
    c.plugins["updater"] = updater_settings();
    return c;
}

}  // namespace

std::span<const std::uint8_t> default_window_icon_rgba() {
    return kDefaultWindowIcon;
}

std::span<const std::string_view> page_scripts() {
    return kPageScripts;
}

// The version text reaches only the package information; the configuration's own version stays
// kAppVersion. The table is moved in first, so it is used up even when a later step throws.
AppContext build_app_context(EmbeddedAssetTable table, std::string_view version_text) {
    AppConfig config = app_config();
    AssetProvider assets(std::move(table));
    auto version = parse_semver(version_text);
    if (!version) {
        throw std::runtime_error("the package version \"" + std::string(version_text) +
                                 "\" does not parse: " + version.error());
    }
    // Copies the product name while the configuration still holds it; the return below moves the
    // configuration away.
    PackageInfo package{config.product_name, *version, kAuthors, kDescription, kBuildPackage};
    auto permissions = app_permission_table();
    if (!permissions) {
        throw std::runtime_error("the permission table cannot be built: " + permissions.error());
    }
    // Designated initializers must follow the order in which AppContext declares its members.
    return AppContext{
        .config = std::move(config),
        .assets = std::move(assets),
        .default_window_icon = Image{kDefaultWindowIcon, 16, 16},
        .app_icon = std::nullopt,
        .tray_icon = std::nullopt,
        .package_info = std::move(package),
        .pattern = HostPattern::plain,
        .permissions = std::move(*permissions),
        .global_scripts =
            std::vector<std::string_view>(std::begin(kPageScripts), std::end(kPageScripts)),
    };
}

AppContext build_app_context(EmbeddedAssetTable table) {
    return build_app_context(std::move(table), kAppVersion);
}

}  // namespace marvolin::desktop::config
