// GET "/manifest": every file stored for the calling phone, one JSON line per file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace marvolin::server {

struct ManifestLine {
    std::string name;
    std::uint64_t size = 0;
    std::string hash;
};

// Each line as {"name","size","hash"} followed by a line feed; no lines give an empty body.
std::string manifest_body(std::span<const ManifestLine> lines);

}  // namespace marvolin::server
