/*
 * Checks signature verification against output of the minisign tool, in both its prehashed and
 * legacy forms. Each parameterized test signs a package file with a fresh key, then verifies the
 * in-memory bytes after changing at most one thing: the package, the trusted comment or the
 * signing key. The exact error texts show which check refused it.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "minisign_keys.hpp"

namespace marvolin::desktop::update {
namespace {

using testing::MinisignKeys;

// This is a view without a copy, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class MinisignTest : public ::testing::TestWithParam<bool> {
protected:
    marvolin::testing::TempDir dir;
    // The keys are created inside dir, which must therefore be declared first.
    MinisignKeys keys{dir.path(), "release"};
    // The literal is split because E is a hex digit and would otherwise join the \x7f escape. One
    // byte plus 18 characters gives the length 19.
    std::string package = std::string(
                              "\x7f"
                              "ELF package bytes\n",
                              19) +
                          std::string(5000, 'x');

    std::filesystem::path package_file() {
        auto path = dir / "package";
        marvolin::testing::write_file(path, package);
        return path;
    }
    MinisignKey key() {
        auto k = parse_minisign_key(keys.settings_pubkey());
        EXPECT_TRUE(k) << k.error();
        // A failed parse is recorded above; the empty key avoids dereferencing a missing result.
        return k ? *k : MinisignKey{};
    }
};

TEST_P(MinisignTest, ToolSignatureVerifiesAndTamperingIsRefused) {
    const bool legacy = GetParam();
    const auto signature = keys.sign(package_file(), legacy);
    // The second line must start with the algorithm's base64 prefix: RW for legacy, RU for
    // prehashed.
    ASSERT_EQ(signature.find(legacy ? "\nRW" : "\nRU"), signature.find('\n'))
        << "the tool did not make the asked algorithm:\n"
        << signature;

    auto ok = verify_minisign(key(), bytes_of(package), signature);
    EXPECT_TRUE(ok) << ok.error();

    auto tampered = package;
    // Index 100 lies in the padding, so one flipped bit turns an x into a y and the length stays
    // the same.
    tampered[100] ^= 1;
    auto bad = verify_minisign(key(), bytes_of(tampered), signature);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "the package's signature does not match");
}

TEST_P(MinisignTest, ChangedTrustedCommentIsRefused) {
    auto signature = keys.sign(package_file(), GetParam(), "timestamp:1 file:package");
    const auto at = signature.find("timestamp:1");
    ASSERT_NE(at, std::string::npos);
    // The package is untouched, so only the signature that covers the trusted comment can refuse
    // this.
    signature.replace(at, 11, "timestamp:2");
    auto bad = verify_minisign(key(), bytes_of(package), signature);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "the signature's trusted comment does not match");
}

TEST_P(MinisignTest, SignatureOfAnotherKeyIsRefusedByKeyId) {
    MinisignKeys other{dir / "other", "other"};
    const auto signature = other.sign(package_file(), GetParam());
    auto bad = verify_minisign(key(), bytes_of(package), signature);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("the package was signed with another key (key id "))
        << bad.error();
}

INSTANTIATE_TEST_SUITE_P(PrehashedAndLegacy, MinisignTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Legacy" : "Prehashed"; });

TEST(MinisignKeyTest, MalformedKeysAndSignaturesAreErrors) {
    EXPECT_FALSE(parse_minisign_key("not base64!"));
    // Valid base64, but one line only.
    EXPECT_FALSE(parse_minisign_key("dW50cnVzdGVkIGNvbW1lbnQ6IHgK"));
    // An empty key is enough, since these texts must fail while being parsed. The second has all
    // four lines, but AAAA decodes to just three bytes.
    MinisignKey key;
    const std::string data = "x";
    for (std::string sig :
         {"", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n", "garbage"}) {
        auto r = verify_minisign(key, bytes_of(data), sig);
        ASSERT_FALSE(r) << sig;
        EXPECT_TRUE(r.error().starts_with("invalid signature")) << r.error();
    }
}

}  // namespace
}  // namespace marvolin::desktop::update
