/*
 * Checks the provider against the page folder the embedded table is compared with, and against
 * openssl for the hash sources. Most tests build a provider from the embedded table and compare
 * what it returns with files under kPages; the decoding test first adds broken streams to its own
 * copy of the table. Expected hashes are computed at run time, so they follow the page files,
 * whereas the path counts and font sizes are fixed numbers.
 */
#include "assets/asset_provider.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "testing/temp_dir.hpp"

namespace marvolin::desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

const fs::path kPages = MARVOLIN_FIXTURE_PAGES_DIR;

// An absent asset gets a text of its own, so a comparison can tell it from an empty file.
std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<absent>";
}

// An outside referee for the hash sources: openssl's digest in the standard base64 form.
std::string openssl_source(const fs::path& file) {
    const std::string command = "openssl dgst -sha256 -binary '" + file.string() + "' | base64";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        pclose(pipe);
    }
    // base64 ends its output with a newline, which is not part of the hash source.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return "'sha256-" + out + "'";
}

// Works in both directions: each file on disk must decode to its bytes, and the listed paths must
// equal those on disk, so an extra table entry fails as well.
TEST(AssetProvider, EveryFileOfTheFolderDecompressesToItsBytes) {
    const AssetProvider provider(embedded_asset_table());
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(kPages)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        // Table keys start with "/" and use forward slashes, hence the generic form of the
        // relative path.
        const std::string path = "/" + entry.path().lexically_relative(kPages).generic_string();
        on_disk.insert(path);
        EXPECT_EQ(text_of(provider.get_asset(path)), read_file(entry.path())) << path;
    }
    std::set<std::string> listed;
    for (const auto& [path, stored] : provider.list_assets()) {
        listed.emplace(path);
    }
    EXPECT_EQ(listed, on_disk);
}

// Identical files share one array, so counting distinct data pointers shows the sharing: two pairs
// among ten paths leave eight arrays.
TEST(AssetProvider, TenPathsShareEightStoredArrays) {
    const AssetProvider provider(embedded_asset_table());
    const auto assets = provider.list_assets();
    std::set<const std::uint8_t*> arrays;
    for (const auto& [path, stored] : assets) {
        arrays.insert(stored.data());
    }
    EXPECT_EQ(assets.size(), 10U);
    EXPECT_EQ(arrays.size(), 8U);
}

TEST(AssetProvider, EachFontPairIsOneWoff2FontOfTheNpmSize) {
    const AssetProvider provider(embedded_asset_table());
    struct Pair {
        const char* first;
        const char* second;
        std::size_t size;
    };
    for (const Pair& pair :
         {Pair{"/fonts/sourcesans-400.woff2", "/fonts/sourcesans-600.woff2", 28740},
          Pair{"/fonts/schibsted-500.woff2", "/fonts/schibsted-700.woff2", 46752}}) {
        const std::string a = text_of(provider.get_asset(pair.first));
        EXPECT_EQ(a, text_of(provider.get_asset(pair.second))) << pair.first;
        EXPECT_EQ(a.size(), pair.size) << pair.first;
        // "wOF2" is the signature at the start of every WOFF2 file, so this shows that the decoded
        // bytes are the font itself.
        EXPECT_TRUE(a.starts_with("wOF2")) << pair.first;
    }
}

TEST(AssetProvider, HashesAreTheCommonOnesThenThePagesOwnAndMatchOpenssl) {
    const AssetProvider provider(embedded_asset_table());
    const std::vector<PageHash> common{{HashKind::script, openssl_source(kPages / "i18n.js")},
                                       {HashKind::script, openssl_source(kPages / "main.js")}};
    // 8 characters of "'sha256-", 44 of base64 for the 32 digest bytes and the closing quote make
    // 53. An openssl call that printed nothing would leave only 9.
    EXPECT_EQ(common[0].source.size(), 53U);
    EXPECT_EQ(provider.hashes_for_page("/index.html"), common);
    // A stylesheet and an unknown path have no entry of their own, so both get just the common
    // list.
    EXPECT_EQ(provider.hashes_for_page("/style.css"), common);
    EXPECT_EQ(provider.hashes_for_page("/no/such.html"), common);

    // The help pages' one inline script, cut out here independently of the generator.
    const std::string page = read_file(kPages / "help/help-en.html");
    // Skips the 8 characters of "<script>", since the hash covers only the text between the tags.
    const auto start = page.find("<script>") + 8;
    testing::TempDir dir;
    testing::write_file(dir / "script", page.substr(start, page.find("</script>") - start));
    auto help = common;
    help.push_back({HashKind::script, openssl_source(dir / "script")});
    EXPECT_EQ(provider.hashes_for_page("/help/help-en.html"), help);
    // Both language versions are expected to carry the same inline script, so one computed hash
    // serves for the two.
    EXPECT_EQ(provider.hashes_for_page("/help/help-de.html"), help);
}

// The provider does no normalizing: a missing slash, other case, a query or a trailing slash each
// miss. Such forms are resolved in serve_asset before the lookup.
TEST(AssetProvider, LookupIsAnExactMatchOfTheWholePath) {
    const AssetProvider provider(embedded_asset_table());
    ASSERT_TRUE(provider.get_asset("/index.html"));
    for (const char* path : {"index.html", "/Index.html", "/index.html?x=1", "/index.html/", ""}) {
        EXPECT_FALSE(provider.get_asset(path)) << path;
    }
}

TEST(AssetProvider, AStreamThatDoesNotDecodeCountsAsAbsent) {
    auto table = embedded_asset_table();
    const auto good = table.files.at("/main.js");
    static const std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
    // The table stores views, not bytes, so this vector has to outlive the provider built below.
    std::vector<std::uint8_t> trailing(good.begin(), good.end());
    trailing.push_back(0);
    table.files["/garbage.js"] = kGarbage;
    // One byte short, so the decoder asks for more input at the end and the result is absent.
    table.files["/truncated.js"] = good.first(good.size() - 1);
    table.files["/trailing.js"] = trailing;
    table.files["/empty.js"] = {};
    const AssetProvider provider(std::move(table));
    // The untouched entry still decodes, which shows that the failures below come from the altered
    // streams.
    EXPECT_TRUE(provider.get_asset("/main.js"));
    for (const char* path : {"/garbage.js", "/truncated.js", "/trailing.js", "/empty.js"}) {
        EXPECT_FALSE(provider.get_asset(path)) << path;
    }
}

}  // namespace
}  // namespace marvolin::desktop
