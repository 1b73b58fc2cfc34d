/*
 * Checks which strings parse as semantic versions and how parsed versions are ordered. Parsing is
 * strict about the whole string, and ordering is tested on neighbours in an ascending list.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace marvolin::desktop::update {
namespace {

TEST(SemVerTest, OnlyTheStrictFormIsAVersion) {
    for (const char* good : {"1.0.12", "0.0.0", "1.2.3-rc.1", "1.2.3-0.alpha-x", "1.2.3+build.7",
                             "10.20.30-a.b+c-d"}) {
        EXPECT_TRUE(parse_semver(good)) << good;
    }
    // Leading zeros are refused in numeric parts, pre-release ones included. The last entry
    // exceeds 64 bits and must fail, not wrap round.
    for (const char* bad : {"", "1.0", "1.0.12.1", "v1.0.13", "01.0.0", "1.0.0-01", "1.0.0-",
                            "1.0.0+", "1.0.0-a..b", "1.0.0/../../x", "../1.0.0", "1.0.0-a/b",
                            " 1.0.0", "1.0.0 ", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
}

// Numeric parts compare as numbers, so beta.2 is below beta.11 and 1.2.0 below 1.10.0. A numeric
// identifier ranks below a textual one.
TEST(SemVerTest, PrecedenceFollowsTheOrderOfTheRules) {
    // Each version is below the next.
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                               "1.0.0-rc.1",  "1.0.0",         "1.0.9",
                               "1.0.12",      "1.0.13-rc.1",   "1.0.13",
                               "1.2.0",       "1.10.0",        "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semver(ascending[i]);
        auto b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(compare_precedence(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        // The reverse comparison catches an order that is not symmetric.
        EXPECT_TRUE(compare_precedence(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata has no influence on precedence.
    EXPECT_TRUE(compare_precedence(*parse_semver("1.0.12+a"), *parse_semver("1.0.12+b")) == 0);
}

}  // namespace
}  // namespace marvolin::desktop::update
