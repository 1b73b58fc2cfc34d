// The security policy of the pages: the configured text, and the per-response policy of an
// HTML page with its script hashes and fresh nonces.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "assets/embedded_asset_table.hpp"

namespace marvolin::desktop {

// The command endpoint origin of the page bridge. The bridge talks over script messages and
// never fetches, so this only keeps connect-src closed to everything else. The help pages'
// own meta policy names the same origin.
inline constexpr std::string_view kBridgeOrigin = "http://bridge.localhost";

// The configured policy (the `csp` of the application context). font-src admits the help
// pages' data: fonts, which default-src alone would refuse.
inline constexpr std::string_view kConfiguredPagePolicy =
    "default-src 'self'; connect-src ipc: http://bridge.localhost; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'; font-src 'self' data:";

inline constexpr std::string_view kScriptNoncePlaceholder = "HOST_SCRIPT_NONCE_PLACEHOLDER";
inline constexpr std::string_view kStyleNoncePlaceholder = "HOST_STYLE_NONCE_PLACEHOLDER";

// Draws one nonce; production draws from the operating system's random source.
using NonceSource = std::function<std::uint64_t()>;
std::uint64_t os_random_nonce();

struct PagePolicy {
    std::string header;  // the Content-Security-Policy value
    std::string body;    // the page text with every placeholder replaced by its nonce
};

PagePolicy build_page_policy(std::string_view configured_policy, std::string_view page_text,
                             std::span<const PageHash> hashes, const NonceSource& nonce);

}  // namespace marvolin::desktop
