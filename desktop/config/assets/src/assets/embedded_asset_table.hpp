// The page files compiled into the program: brotli streams by URL path, plus the script hash
// sources that the pages' security policy admits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marvolin::desktop {

enum class HashKind { script, style };

// One hash source of a page policy: "'sha256-" + padded base64 of the digest + "'".
struct PageHash {
    HashKind kind = HashKind::script;
    std::string source;

    friend bool operator==(const PageHash&, const PageHash&) = default;
};

// Read-only, built at build time. The paths and stored bytes are views onto static data that
// lives for the whole process; two paths with identical files share one stored array.
struct EmbeddedAssetTable {
    // URL path ("/index.html", "/fonts/x.woff2") -> brotli stream of the file; keys compare
    // byte for byte.
    std::map<std::string_view, std::span<const std::uint8_t>, std::less<>> files;
    // Hash sources every HTML page receives, in order ("/i18n.js", then "/main.js").
    std::vector<PageHash> common_hashes;
    // HTML page path -> hash sources of that page's inline scripts, in page order.
    std::map<std::string, std::vector<PageHash>, std::less<>> page_hashes;
};

// The table generated from the build's page folder (library marvolin-assets-embedded).
EmbeddedAssetTable embedded_asset_table();

}  // namespace marvolin::desktop
