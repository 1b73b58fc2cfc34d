// The table generated from the build's own page folder.
#include "assets/asset_provider.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "testing/temp_dir.hpp"

namespace marvolin::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path kPages = MARVOLIN_PAGES_DIR;

// The two sets are compared after the walk, so an entry with no file on disk fails as surely as a
// file with no entry.
TEST(EmbeddedAssetTable, HoldsEveryFileOfTheBuildsPageFolderAsItsBytes) {
    const AssetProvider provider(embedded_asset_table());
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(kPages)) {
        if (entry.is_regular_file()) {
            // Asset paths start with a slash and use forward slashes on every platform:
            // help/help-en.html under the folder is looked up as "/help/help-en.html".
            const std::string path = "/" + entry.path().lexically_relative(kPages).generic_string();
            on_disk.insert(path);
            const auto bytes = provider.get_asset(path);
            // Stops the test here, because the next check dereferences the result.
            ASSERT_TRUE(bytes) << path;
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), testing::read_file(entry.path()))
                << path;
        }
    }
    std::set<std::string> listed;
    for (const auto& [path, stored] : provider.list_assets()) {
        listed.emplace(path);
    }
    EXPECT_EQ(listed, on_disk);
    EXPECT_EQ(listed.count("/fonts/sourcesans-400.woff2"), 1U);
    EXPECT_EQ(listed.count("/fonts/schibsted-700.woff2"), 1U);
}

TEST(EmbeddedAssetTable, TheFinishedPagesMakeTenPathsEightArraysAndTheirHashes) {
    for (const char* page : {"index.html", "main.js", "i18n.js", "style.css", "help/help-en.html",
                             "help/help-de.html"}) {
        if (!fs::exists(kPages / page)) {
            // A skip leaves the test at once, so the exact counts below are checked only when all
            // six pages exist.
            GTEST_SKIP() << "the page folder has no " << page << " yet";
        }
    }
    const EmbeddedAssetTable table = embedded_asset_table();
    // Array addresses are collected, not contents, so paths sharing one stored array count once:
    // ten paths over eight arrays.
    std::set<const std::uint8_t*> arrays;
    for (const auto& [path, stored] : table.files) {
        arrays.insert(stored.data());
    }
    EXPECT_EQ(table.files.size(), 10U);
    EXPECT_EQ(arrays.size(), 8U);
    EXPECT_EQ(table.common_hashes.size(), 2U);
    // The index must have an entry even with no inline script, since at() throws on a missing
    // path.
    EXPECT_EQ(table.page_hashes.at("/index.html").size(), 0U);
    ASSERT_EQ(table.page_hashes.at("/help/help-en.html").size(), 1U);
    EXPECT_EQ(table.page_hashes.at("/help/help-en.html"),
              table.page_hashes.at("/help/help-de.html"));
}

}  // namespace
}  // namespace marvolin::desktop
