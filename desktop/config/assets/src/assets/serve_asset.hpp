// Answers one request of a window to the page origin from the embedded pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_provider.hpp"
#include "assets/page_policy.hpp"

namespace marvolin::desktop {

struct ServedAsset {
    int status = 200;          // 200, or 404 when not even "/index.html" is there
    std::string path;          // the table path served ("/index.html"); empty with 404
    std::string content_type;  // "text/html", "text/javascript", "text/css", "font/woff2", ...
    // Set on HTML responses only.
    std::optional<std::string> content_security_policy;
    std::string body;
};

// REQUEST is the address behind the page origin ("", "/", "help/help-de.html?start=x#y").
ServedAsset serve_asset(const AssetProvider& provider, std::string_view configured_policy,
                        std::string_view request, const NonceSource& nonce);

}  // namespace marvolin::desktop
