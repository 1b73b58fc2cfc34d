/*
 * Checks how an update feed is turned into an offer, no update, or an error. Each test builds a
 * JSON document and reads it as version 1.0.12 would, so the outer result tells a broken feed from
 * a readable one and the inner optional tells whether there is something newer.
 */
#include "update/feed.hpp"

#include <gtest/gtest.h>

namespace marvolin::desktop::update {
namespace {

// Both arguments are pasted in unescaped, so platforms must itself be valid JSON.
std::string feed(std::string_view version, std::string_view platforms =
                                               R"({"linux-x86_64": {"url": "https://h/p",
                                                   "signature": "sig"}})") {
    return std::string(R"({"version": ")") + std::string(version) +
           R"(", "notes": "n", "pub_date": "2026-12-01T00:00:00Z", "platforms": )" +
           std::string(platforms) + "}";
}

Result<std::optional<OfferedUpdate>, std::string> read(const std::string& doc) {
    return read_feed(doc, *parse_semver("1.0.12"), kPlatformKey);
}

TEST(FeedTest, NewerVersionOffersTheRunningPlatformsEntry) {
    // The other platform comes first, so taking the first entry would fail here.
    auto r = read(feed("1.0.13", R"({"windows-x86_64": {"url": "https://w", "signature": "w"},
                                     "linux-x86_64": {"url": "https://h/p", "signature": "sig"}})"));
    ASSERT_TRUE(r && *r) << (r ? "no update" : r.error());
    EXPECT_EQ((*r)->version, "1.0.13");
    EXPECT_EQ((*r)->url, "https://h/p");
    EXPECT_EQ((*r)->signature, "sig");
    EXPECT_EQ((*r)->notes, "n");
}

TEST(FeedTest, SameOrOlderVersionIsNoUpdate) {
    // A pre-release ranks below its release, so 1.0.12-rc.1 is older than 1.0.12.
    for (const char* v : {"1.0.12", "1.0.11", "1.0.12-rc.1", "0.9.0"}) {
        // The empty platform list shows that a missing package is no error when the version is not
        // newer.
        auto r = read(feed(v, "{}"));
        ASSERT_TRUE(r) << v << ": " << r.error();
        EXPECT_FALSE(*r) << v;
    }
}

TEST(FeedTest, VersionThatIsNoSemanticVersionIsRefused) {
    for (const char* v : {"../../../bin", "1.0.13/x", "v1.0.13", "2"}) {
        auto r = read(feed(v));
        ASSERT_FALSE(r) << v;
        EXPECT_NE(r.error().find("is not a semantic version"), std::string::npos) << r.error();
    }
}

TEST(FeedTest, BrokenDocumentsAreErrors) {
    EXPECT_EQ(read(feed("1.0.13", R"({"windows-x86_64": {"url": "u", "signature": "s"}})")).error(),
              "the update feed has no package for linux-x86_64");
    // An entry without a signature is refused, not offered unsigned.
    EXPECT_FALSE(read(feed("1.0.13", R"({"linux-x86_64": {"url": "u"}})")));
    EXPECT_FALSE(read("{\"version\": 1}"));
    EXPECT_FALSE(read("<html>"));
}

}  // namespace
}  // namespace marvolin::desktop::update
