/*
 * Checks unpadded URL-safe base64 in both directions, and that decoding accepts a single spelling
 * for each byte sequence.
 */
#include "support/base64.hpp"

#include <gtest/gtest.h>

namespace marvolin {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64Url, EncodesRfc4648VectorsWithoutPadding) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
    };
    for (auto [plain, text] : cases) {
        EXPECT_EQ(base64url_encode(bytes(plain)), text);
        EXPECT_EQ(base64url_decode(text), bytes(plain)) << text;
    }
}

// "Zh" carries the same eight data bits as "Zg", but its four spare bits are 0001 instead of zero;
// accepting it would give one value two texts.
TEST(Base64Url, DecodeRefusesEverythingButTheOneCanonicalText) {
    // padding, the standard alphabet, spare bits set ("Zh", "Zm9"), impossible length, spaces
    for (std::string_view bad : {"Zg==", "Zm9v+", "Zm9/", "Zh", "Zm9", "Z", "Zm 9v", "Zm8="}) {
        EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace marvolin
