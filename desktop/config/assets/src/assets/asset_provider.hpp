// What the page server asks of the embedded pages: files by path, decompressed on every call,
// and the hash sources of a page's policy.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/embedded_asset_table.hpp"

namespace marvolin::desktop {

class AssetProvider {
public:
    explicit AssetProvider(EmbeddedAssetTable table);

    // The file's bytes in a buffer of the caller's; nothing when the path names no entry or
    // its stream does not decode. Nothing is cached.
    std::optional<std::vector<std::uint8_t>> get_asset(std::string_view path) const;

    // Every (path, stored bytes) pair, the bytes still compressed, in storage order.
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_assets() const;

    // The common hash sources, then the page's own; only the common ones for a path without
    // an entry.
    std::vector<PageHash> hashes_for_page(std::string_view path) const;

private:
    EmbeddedAssetTable table_;
};

// The whole brotli stream decoded; nothing when it is not one complete valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace marvolin::desktop
