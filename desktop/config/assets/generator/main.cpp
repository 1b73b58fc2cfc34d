// marvolin-asset-generator PAGES_DIR OUTPUT_CPP [DEPFILE]
// Writes the embedded asset table of the page folder as C++ source; a page that breaks the
// page policy's rules fails the build with the reason.
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "asset_generator.hpp"
#include "support/atomic_file.hpp"

namespace {

using namespace marvolin;
using namespace marvolin::desktop::generator;

std::string depfile_escaped(const std::filesystem::path& path) {
    std::string out;
    for (const char c : path.string()) {
        if (c == ' ' || c == '#' || c == '\\') {
            out += '\\';
        } else if (c == '$') {
            out += '$';
        }
        out += c;
    }
    return out;
}

// Rewrites PATH only when its content changes, so an unchanged table is not compiled again.
bool write_if_changed(const std::filesystem::path& path, const std::string& content) {
    if (auto old = read_whole_file(path); old && *old == content) {
        return true;
    }
    if (auto written = write_file_atomic(path, content); !written) {
        fmt::print(stderr, "marvolin-asset-generator: {}: {}\n", path.string(),
                   written.error().text());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fmt::print(stderr, "usage: marvolin-asset-generator PAGES_DIR OUTPUT_CPP [DEPFILE]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::filesystem::path output = std::filesystem::absolute(argv[2]);
    auto files = read_page_folder(folder);
    if (!files) {
        fmt::print(stderr, "marvolin-asset-generator: {}\n", files.error());
        return 1;
    }
    auto table = build_table(*files);
    if (!table) {
        fmt::print(stderr, "marvolin-asset-generator: {}\n", table.error());
        return 1;
    }
    if (!write_if_changed(output, render_source(*table))) {
        return 1;
    }
    if (argc == 4) {
        std::string deps = depfile_escaped(output) + ":";
        for (const PageFile& file : *files) {
            deps += " \\\n  " + depfile_escaped(std::filesystem::absolute(folder) /
                                                std::filesystem::path(file.path).relative_path());
        }
        if (!write_if_changed(argv[3], deps + "\n")) {
            return 1;
        }
    }
    return 0;
}
