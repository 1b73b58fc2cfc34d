// The application context: everything the web-view host is built with, fixed when the
// program is built. Made once at start, on a thread of its own, and read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_provider.hpp"
#include "assets/embedded_asset_table.hpp"
#include "config/permissions.hpp"
#include "config/semver.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop::config {

inline constexpr std::string_view kProductName = "Marvolin";
inline constexpr std::string_view kIdentifier = "app.marvolin";

// Pages reach the host directly, with no isolating frame between them.
enum class HostPattern { plain };

struct Image {
    std::span<const std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> paths;
};

struct AppConfig {
    std::string product_name;
    std::string app_version;
    std::string identifier;
    std::vector<std::string> declared_windows;      // none: the shell opens every window
    std::optional<std::string> declared_tray_icon;  // none: the shell makes its own
    bool global_script_api = true;
    std::string csp;
    std::optional<std::string> dev_csp;
    bool asset_csp_modification = true;
    bool freeze_prototype = false;
    AssetProtocol asset_protocol;
    HostPattern pattern = HostPattern::plain;
    std::vector<std::string> inline_capabilities;
    std::optional<std::vector<std::pair<std::string, std::string>>> extra_headers;
    std::string frontend_dist;
    std::optional<std::string> dev_url;
    std::vector<std::string> bundle_icons;
    json::Json plugins;  // {"updater": UpdaterSettings}
};

struct PackageInfo {
    std::string package_name;
    SemVer package_version;
    std::string_view authors;
    std::string_view description;
    std::string_view build_package;
};

struct AppContext {
    AppConfig config;
    AssetProvider assets;
    std::optional<Image> default_window_icon;
    std::optional<std::span<const std::uint8_t>> app_icon;
    std::optional<Image> tray_icon;
    PackageInfo package_info;
    HostPattern pattern = HostPattern::plain;
    PermissionTable permissions;
    // Injected into every page before its own scripts, in this order: the host's bridge, then
    // one script per plug-in, each adding the plug-in's namespace to the bridge.
    std::optional<std::vector<std::string_view>> global_scripts;
};

// Builds the context around TABLE from the program's constants. A version text that does not
// parse or a permission pattern that does not compile ends it with an exception: the
// construction thread's abnormal end.
AppContext build_app_context(EmbeddedAssetTable table);
// The same with another version text, so that the abnormal end can be shown.
AppContext build_app_context(EmbeddedAssetTable table, std::string_view version_text);

// The 16-pixel image of icons/icon.ico as RGBA, 1,024 bytes.
std::span<const std::uint8_t> default_window_icon_rgba();
// The scripts the host puts into every page: its bridge, then one per plug-in.
std::span<const std::string_view> page_scripts();

}  // namespace marvolin::desktop::config
