// The updater's settings in the application context: the feed address, the public key that
// every update package's signature must verify with, and the Windows install mode.
#pragma once

#include <string_view>

#include "support/json_writer.hpp"

namespace marvolin::desktop::config {

// The latest-version document of the update feed.
inline constexpr std::string_view kUpdateEndpoint =
    "https://updates.marvolin.example/packages/generic/marvolin-desktop/latest/latest.json";

// base64 of the two-line minisign public-key text (comment line with the key id, then "Ed",
// the key id and the Ed25519 key in base64); the secret key is kept outside the repository.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDU1NTIwQUNGM0YxNjJEMzcKUldRM0xSWS96d3"
    "BTVlJWRFFLRGJ3UUJCTEFTK2g1RHVYU0tBOCtJUzY5bTl1MU5hU0F1OVNucm0K";

// {"endpoints": [feed], "pubkey": key, "windows": {"installMode": "passive"}}, in that order.
json::Json updater_settings();

}  // namespace marvolin::desktop::config
