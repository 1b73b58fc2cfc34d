/*
 * Checks parse_semver on three good versions and a list of bad ones, each of which must be
 * refused.
 */
#include "config/semver.hpp"

#include <gtest/gtest.h>

namespace marvolin::desktop::config {
namespace {

TEST(ParseSemver, ReadsStrictSemanticVersions) {
    EXPECT_EQ(parse_semver("1.0.12"), (SemVer{1, 0, 12, "", ""}));
    EXPECT_EQ(parse_semver("2.10.0-rc.1+build.5"), (SemVer{2, 10, 0, "rc.1", "build.5"}));
    // Leading zeros are fine in a build part, though "1.0.12-01" below is refused for one.
    EXPECT_EQ(parse_semver("0.0.0+001"), (SemVer{0, 0, 0, "", "001"}));
    for (const char* bad :
         {"", "1", "1.0", "1.0.12.3", "01.0.0", "1.0.x", "1.0.12-", "1.0.12-01", "1.0.12+", "1..2",
          " 1.0.0", "1.0.0-a..b", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace marvolin::desktop::config
