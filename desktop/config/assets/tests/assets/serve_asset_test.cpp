/*
 * Runs whole requests through serve_asset against the embedded pages. The parameterized cases
 * check which table path a request resolves to and, by counting log records, how many fallbacks it
 * took. The remaining tests compare bodies with the files on disk and look at the policy of HTML
 * responses. They share one provider, which is possible because its methods are const; only the
 * not-found test builds its own, from an empty table.
 */
#include "assets/serve_asset.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop {
namespace {

const std::filesystem::path kPages = MARVOLIN_FIXTURE_PAGES_DIR;

const AssetProvider& provider() {
    // Built on first use and kept for the later tests, so the table is set up once per process.
    static const AssetProvider p(embedded_asset_table());
    return p;
}

// Returns the same number on each call, for tests in which the nonce's value plays no part.
NonceSource fixed_nonce(std::uint64_t n) {
    return [n] { return n; };
}

struct ResolveCase {
    const char* name;
    const char* request;
    const char* served;  // table path
    const char* content_type;
    // Counts lookups after the first: 0 when the request's own key hits, 1 when ".html" had to be
    // added, 3 when only the index page was left.
    int fallbacks;  // fallback lookups logged
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << c.name;
}

class ServeAssetResolves : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ServeAssetResolves, ServesTheFileWithItsType) {
    const ResolveCase& c = GetParam();
    // Has to exist before the request runs, since it collects the records that the fallback loop
    // writes.
    testing::LogCapture log;
    const ServedAsset served =
        serve_asset(provider(), kConfiguredPagePolicy, c.request, fixed_nonce(7));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.path, c.served);
    EXPECT_EQ(served.content_type, c.content_type);
    // A policy is expected exactly when the served path is HTML, whatever the request looked like.
    EXPECT_EQ(served.content_security_policy.has_value(),
              std::string_view(c.served).ends_with(".html"));
    EXPECT_EQ(log.with_message("asset not found, trying a fallback").size(),
              static_cast<std::size_t>(c.fallbacks));
    // Falling back is ordinary operation, so nothing above debug level may be logged.
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.level, log::Level::debug);
    }
}

// "/Index.html" misses because keys are case-sensitive, then misses as "/Index.html.html" and
// "/Index.html/index.html", and ends at "/index.html" after 3 fallbacks. "missing_file" takes the
// same road, so a request for an unknown font is answered with the index page and status 200. In
// "trailing_slash" the slash is removed before the first lookup, which is why it counts 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServeAssetResolves,
    ::testing::Values(
        ResolveCase{"bare_origin", "", "/index.html", "text/html", 0},
        ResolveCase{"root", "/", "/index.html", "text/html", 0},
        ResolveCase{"query", "help/help-de.html?start=scan-problems", "/help/help-de.html",
                    "text/html", 0},
        ResolveCase{"fragment", "/help/help-de.html#pcnf-start-app", "/help/help-de.html",
                    "text/html", 0},
        ResolveCase{"trailing_slash", "/help/help-en.html/", "/help/help-en.html", "text/html", 0},
        ResolveCase{"percent_encoded", "/%69ndex.html", "/index.html", "text/html", 0},
        ResolveCase{"backslash_separates", "/help\\help-en.html", "/help/help-en.html", "text/html",
                    0},
        ResolveCase{"empty_components", "//help//help-en.html", "/help/help-en.html", "text/html",
                    0},
        ResolveCase{"html_appended", "/help/help-en", "/help/help-en.html", "text/html", 1},
        ResolveCase{"bare_word", "settings", "/index.html", "text/html", 3},
        ResolveCase{"capital_i", "/Index.html", "/index.html", "text/html", 3},
        ResolveCase{"missing_file", "/fonts/nothing.woff2", "/index.html", "text/html", 3},
        ResolveCase{"invalid_utf8", "/%ff%fe", "/index.html", "text/html", 3},
        ResolveCase{"script", "/main.js", "/main.js", "text/javascript", 0},
        ResolveCase{"style", "style.css?v=1", "/style.css", "text/css", 0},
        ResolveCase{"font", "/fonts/sourcesans-600.woff2", "/fonts/sourcesans-600.woff2",
                    "font/woff2", 0},
        ResolveCase{"font_pair", "fonts/schibsted-500.woff2", "/fonts/schibsted-500.woff2",
                    "font/woff2", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServeAsset, NonPagesGoOutAsStoredWithoutAPolicy) {
    for (const char* file : {"main.js", "style.css", "fonts/schibsted-700.woff2"}) {
        const ServedAsset served =
            serve_asset(provider(), kConfiguredPagePolicy, file, fixed_nonce(7));
        EXPECT_FALSE(served.content_security_policy) << file;
        // Byte equality with the file on disk covers the font too, whose binary content would not
        // survive treatment as text.
        EXPECT_EQ(served.body, testing::read_file(kPages / file)) << file;
    }
}

TEST(ServeAsset, IndexHeaderIsTheConfiguredPolicyWithTheTwoScriptHashes) {
    const ServedAsset served = serve_asset(provider(), kConfiguredPagePolicy, "/", fixed_nonce(7));
    const auto hashes = provider().hashes_for_page("/index.html");
    // Must hold before hashes[0] and hashes[1] are read below.
    ASSERT_EQ(hashes.size(), 2U);
    ASSERT_TRUE(served.content_security_policy);
    EXPECT_EQ(*served.content_security_policy,
              "default-src 'self'; connect-src ipc: http://bridge.localhost; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' " +
                  hashes[0].source + " " + hashes[1].source + "; font-src 'self' data:");
    // The index page comes back unchanged although it passes through the text conversion and the
    // placeholder search, so it must hold no placeholder and no invalid UTF-8.
    EXPECT_EQ(served.body, testing::read_file(kPages / "index.html"));
}

// Loads the same page twice with the real random source. In each load the number in the style tag
// must be the one in the header, and the set at the end must hold two different numbers.
TEST(ServeAsset, EachHelpLoadCarriesItsOwnNonceInPageAndHeader) {
    std::set<std::string> nonces;
    for (int load = 0; load < 2; ++load) {
        const ServedAsset served =
            serve_asset(provider(), kConfiguredPagePolicy, "help/help-en.html", os_random_nonce);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(served.body, m, std::regex("<style nonce=\"([0-9]+)\">")));
        ASSERT_TRUE(served.content_security_policy);
        // The closing "';" requires the nonce to be the last source of style-src, with another
        // directive behind it.
        EXPECT_NE(served.content_security_policy->find("style-src 'self' 'unsafe-inline' 'nonce-" +
                                                       m[1].str() + "';"),
                  std::string::npos);
        EXPECT_EQ(served.body.find("HOST_STYLE_NONCE_PLACEHOLDER"), std::string::npos);
        // The two common script hashes plus the one of the page's inline script.
        EXPECT_EQ(provider().hashes_for_page("/help/help-en.html").size(), 3U);
        nonces.insert(m[1].str());
    }
    EXPECT_EQ(nonces.size(), 2U);
}

// With an empty table "/x", "/x.html", "/x/index.html" and "/index.html" all miss, which is the
// one way to a 404.
TEST(ServeAsset, NotEvenAnIndexPageIsNotFound) {
    const AssetProvider empty(EmbeddedAssetTable{});
    const ServedAsset served = serve_asset(empty, kConfiguredPagePolicy, "/x", fixed_nonce(7));
    EXPECT_EQ(served.status, 404);
    EXPECT_TRUE(served.body.empty());
}

}  // namespace
}  // namespace marvolin::desktop
