/*
 * Checks the policy builder on small hand-written pages and policies, with no embedded table
 * involved. Most tests pass a predictable nonce source and compare the complete header and body,
 * so the order of directives and sources is checked along with their presence. One test draws from
 * the operating system instead and can only compare the nonces of two results. The parameterized
 * cases cover how the configured text is split, extended and joined again.
 */
#include "assets/page_policy.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace marvolin::desktop {
namespace {

// The builder copies hash sources through without parsing them, so three distinct texts are enough
// to check which ones appear and in what order.
const PageHash kI18n{HashKind::script, "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"};
const PageHash kMain{HashKind::script, "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='"};
const PageHash kHelp{HashKind::script, "'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='"};

// Hands out 11, 12, 13, ... so tests can name the nonces they expect.
NonceSource counting_nonces(std::uint64_t first = 11) {
    // The counter lives in the lambda, which must be mutable to advance it. Each call of
    // counting_nonces starts a separate sequence.
    return [next = first]() mutable { return next++; };
}

// The directive NAME of a header value, as written there.
std::string directive(std::string_view header, std::string_view name) {
    // Relies on "; " as the separator, the form in which the builder writes its header.
    while (!header.empty()) {
        const std::size_t end = std::min(header.find("; "), header.size());
        const std::string_view d = header.substr(0, end);
        // The blank behind the name keeps "style-src" from matching a longer name such as
        // "style-src-elem".
        if (d.starts_with(std::string(name) + " ")) {
            return std::string(d);
        }
        // The last directive has no separator, so the step of end + 2 is limited to what is left.
        header.remove_prefix(std::min(end + 2, header.size()));
    }
    return "";
}

TEST(ConfiguredPagePolicy, IsTheFiveDirectivesAndTheFontRule) {
    EXPECT_EQ(kConfiguredPagePolicy,
              "default-src 'self'; connect-src ipc: http://bridge.localhost; "
              "img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
              "font-src 'self' data:");
    // The policy literal spells the origin out instead of using kBridgeOrigin, so this check fails
    // when only one of the two is changed.
    EXPECT_NE(kConfiguredPagePolicy.find(std::string("connect-src ipc: ") +
                                         std::string(kBridgeOrigin) + ";"),
              std::string_view::npos);
}

// The page holds no placeholder, so the nonce source is not called and script-src grows by the two
// hashes alone. The other directives must come out as configured and in the same places.
TEST(PagePolicy, IndexGetsTheCommonHashesAndNoNonce) {
    const std::vector<PageHash> hashes{kI18n, kMain};
    const std::string page = "<html><script src=\"main.js\"></script></html>";
    const auto policy = build_page_policy(kConfiguredPagePolicy, page, hashes, counting_nonces());
    EXPECT_EQ(policy.header,
              "default-src 'self'; connect-src ipc: http://bridge.localhost; "
              "img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' " +
                  kI18n.source + " " + kMain.source + "; font-src 'self' data:");
    EXPECT_EQ(policy.body, page);
    EXPECT_EQ(policy.header.find("nonce"), std::string::npos);
}

TEST(PagePolicy, HelpPageStyleNonceMatchesItsHeaderAndNoPlaceholderRemains) {
    const std::vector<PageHash> hashes{kI18n, kMain, kHelp};
    const std::string page =
        "<style nonce=\"HOST_STYLE_NONCE_PLACEHOLDER\">p{}</style><script>x()</script>";
    // Starting at 42 gives a number that can be recognized in both the body and style-src. The
    // script has no placeholder, so script-src gets hashes but no nonce.
    const auto policy = build_page_policy(kConfiguredPagePolicy, page, hashes, counting_nonces(42));
    EXPECT_EQ(policy.body, "<style nonce=\"42\">p{}</style><script>x()</script>");
    EXPECT_EQ(directive(policy.header, "style-src"), "style-src 'self' 'unsafe-inline' 'nonce-42'");
    EXPECT_EQ(directive(policy.header, "script-src"),
              "script-src 'self' " + kI18n.source + " " + kMain.source + " " + kHelp.source);
}

TEST(PagePolicy, TwoLoadsOfAPageDrawDifferentOsNonces) {
    const std::string page = "<style nonce=\"HOST_STYLE_NONCE_PLACEHOLDER\"></style>";
    const auto first = build_page_policy(kConfiguredPagePolicy, page, {}, os_random_nonce);
    const auto second = build_page_policy(kConfiguredPagePolicy, page, {}, os_random_nonce);
    std::smatch m1;
    std::smatch m2;
    // A failed match must end the test here, because the captured group is read below.
    ASSERT_TRUE(std::regex_search(first.body, m1, std::regex("nonce=\"([0-9]+)\"")));
    ASSERT_TRUE(std::regex_search(second.body, m2, std::regex("nonce=\"([0-9]+)\"")));
    // Equal values from two 64-bit draws are possible but have a chance of only 1 in 2^64.
    EXPECT_NE(m1[1].str(), m2[1].str());
    EXPECT_NE(first.header.find("'nonce-" + m1[1].str() + "'"), std::string::npos);
    EXPECT_NE(second.header.find("'nonce-" + m2[1].str() + "'"), std::string::npos);
}

// The three placeholders draw 11, 12 and 13 in page order, and each number goes to the list of its
// kind: 11 and 13 to script-src, 12 to style-src. Nonces stand before hashes, and the style-src
// that the policy lacked is created at the end.
TEST(PagePolicy, EveryPlaceholderGetsItsOwnNonceInPageOrder) {
    const std::string page =
        "HOST_SCRIPT_NONCE_PLACEHOLDER HOST_STYLE_NONCE_PLACEHOLDER HOST_SCRIPT_NONCE_PLACEHOLDER";
    const auto policy =
        build_page_policy("script-src 'self'", page, std::vector{kMain}, counting_nonces());
    EXPECT_EQ(policy.body, "11 12 13");
    EXPECT_EQ(policy.header, "script-src 'self' 'nonce-11' 'nonce-13' " + kMain.source +
                                 "; style-src 'self' 'nonce-12'");
}

// One row of the table below: the inputs of build_page_policy and the whole header expected from
// them. The name also becomes the test's name, so it may hold only letters, digits and
// underscores.
struct DirectiveCase {
    const char* name;
    const char* configured;
    std::vector<PageHash> hashes;
    const char* page;
    const char* header;
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const DirectiveCase& c, std::ostream* os) {
    *os << c.name;
}

class PagePolicyDirectives : public ::testing::TestWithParam<DirectiveCase> {};

TEST_P(PagePolicyDirectives, BuildsTheHeader) {
    const DirectiveCase& c = GetParam();
    const auto policy = build_page_policy(c.configured, c.page, c.hashes, counting_nonces());
    EXPECT_EQ(policy.header, c.header);
}

// In "missing_directive_created" the kMain hash needs a script-src, so one is appended with 'self'
// ahead of the hash. "self_not_doubled" finds 'self' in second place and adds only the hash.
// "nothing_to_add_stays_as_configured" shows that 'none' survives when there is neither nonce nor
// hash.
INSTANTIATE_TEST_SUITE_P(
    Cases, PagePolicyDirectives,
    ::testing::Values(
        // Split at ";", trimmed, empty directives dropped, sources joined by single blanks.
        DirectiveCase{"messy_text",
                      " default-src  'self' ;; img-src\tdata: ; ",
                      {},
                      "",
                      "default-src 'self'; img-src data:"},
        DirectiveCase{"missing_directive_created",
                      "default-src 'self'",
                      {kMain},
                      "",
                      "default-src 'self'; script-src 'self' "
                      "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='"},
        DirectiveCase{"self_not_doubled",
                      "script-src 'unsafe-eval' 'self'",
                      {kMain},
                      "",
                      "script-src 'unsafe-eval' 'self' "
                      "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='"},
        DirectiveCase{"style_hash_joins_style_src",
                      "style-src 'self'",
                      {{HashKind::style, "'sha256-S='"}},
                      "",
                      "style-src 'self' 'sha256-S='"},
        DirectiveCase{"nothing_to_add_stays_as_configured",
                      "script-src 'none'",
                      {},
                      "page",
                      "script-src 'none'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PagePolicy, PageWithoutPlaceholdersOrHashesIsUnchanged) {
    // The text holds just the beginning of a placeholder, which must not match, and a byte that is
    // not valid UTF-8, which the builder has to pass through unchanged.
    const std::string page = "<p>HOST_STYLE_NONCE</p>\xff";
    const auto policy = build_page_policy(kConfiguredPagePolicy, page, {}, counting_nonces());
    EXPECT_EQ(policy.body, page);
    // With nothing to add, the configured text is still parsed and written again, so equality also
    // shows that this round trip keeps its form.
    EXPECT_EQ(policy.header, kConfiguredPagePolicy);
}

}  // namespace
}  // namespace marvolin::desktop
