// Builds the embedded asset table from the page folder: brotli streams (identical files share
// one), the script hashes of the page policy, and the checks that keep the pages within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace marvolin::desktop::generator {

struct PageFile {
    std::string path;  // URL path: "/" + the path inside the folder
    std::string bytes;
};

struct GeneratedTable {
    std::vector<std::string> stored;                         // brotli streams
    std::vector<std::pair<std::string, std::size_t>> files;  // path -> index into stored
    std::vector<std::string> common_hashes;                  // hash sources
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
};

// Every regular file below FOLDER, sorted by path.
Result<std::vector<PageFile>, std::string> read_page_folder(const std::filesystem::path& folder);

// "'sha256-" + padded base64 of the SHA-256 digest + "'".
std::string sha256_source(std::string_view bytes);

// The table of FILES; the error says which page breaks which rule.
Result<GeneratedTable, std::string> build_table(std::span<const PageFile> files);

// C++ source defining embedded_asset_table() for TABLE.
std::string render_source(const GeneratedTable& table);

}  // namespace marvolin::desktop::generator
