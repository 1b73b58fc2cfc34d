#include "hash.hpp"

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace marvolin {
namespace {

// BLAKE3 of no bytes at all.
constexpr std::string_view empty_hash = "rxNJufX5oaagQE3qNtzJSZvLJcmtwRK3zJqTyuQfMmI";

std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) {
        c = static_cast<char>(rng());
    }
    return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hash_in_memory(std::string_view content) {
    Blake3Hasher h;
    h.update(bytes_of(content));
    return hash_text(h.finalize());
}

TEST(HashTest, EmptyFileHasTheHashOfNoBytes) {
    testing::TempDir dir;
    testing::write_file(dir / "empty", "");
    auto text = hash_file(dir / "empty");
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, empty_hash);
}

// Sizes around the 1 MiB read buffer, where a fault in the read loop would show.
TEST(HashTest, FileHashEqualsHashOfAllBytesAtOnce) {
    testing::TempDir dir;
    const std::size_t mib = 1 << 20;
    for (std::size_t size : {std::size_t{1}, mib - 1, mib, mib + 1, 3 * mib + 5}) {
        SCOPED_TRACE(fmt::format("size {}", size));
        std::string content = random_bytes(size, size);
        auto path = dir / fmt::format("f{}", size);
        testing::write_file(path, content);
        auto text = hash_file(path);
        ASSERT_TRUE(text) << text.error().text();
        EXPECT_EQ(text->size(), 43u);
        EXPECT_EQ(*text, hash_in_memory(content));
    }
}

TEST(HashTest, HasherForFileGoesOnWithTheRestOfTheFile) {
    testing::TempDir dir;
    std::string content = random_bytes(2'500'000, 7);
    for (std::size_t have : {std::size_t{0}, std::size_t{1024}, std::size_t{1'048'576 + 300}}) {
        SCOPED_TRACE(fmt::format("{} bytes on disk", have));
        auto partial = dir / "partial";
        testing::write_file(partial, std::string_view(content).substr(0, have));
        auto hasher = hasher_for_file(partial);
        ASSERT_TRUE(hasher) << hasher.error().text();
        hasher->update(bytes_of(std::string_view(content).substr(have)));

        testing::write_file(dir / "complete", content);
        EXPECT_EQ(hash_text(hasher->finalize()), hash_file(dir / "complete").value());
    }
}

TEST(HashTest, MissingFileAndFolderAreErrors) {
    testing::TempDir dir;
    auto missing = hash_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoKind::not_found);
    EXPECT_FALSE(hasher_for_file(dir / "missing"));

    // A folder opens on Linux but cannot be read; either way no hash comes back.
    auto folder = hash_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().os_code, 0);
    EXPECT_FALSE(hasher_for_file(dir.path()));
}

TEST(HashTest, OnlyTheOneTextOfThirtyTwoBytesIsValid) {
    const std::string valid(empty_hash);
    EXPECT_TRUE(is_valid_hash_text(valid));

    std::string upper = valid;
    upper[1] = 'X';  // "x" -> "X": another valid text, so another hash
    EXPECT_TRUE(is_valid_hash_text(upper));
    EXPECT_NE(upper, valid);

    struct Case {
        const char* what;
        std::string text;
    };
    const Case invalid[] = {
        {"empty", ""},
        {"trailing =", valid + "="},
        {"44 characters", valid + "A"},
        {"42 characters", valid.substr(0, 42)},
        {"plus", "+" + valid.substr(1)},
        {"slash", valid.substr(0, 10) + "/" + valid.substr(11)},
        {"unused bits set", valid.substr(0, 42) + "J"},
        {"space", valid.substr(0, 42) + " "},
        {"other length that decodes", valid.substr(0, 40)},
    };
    for (const auto& c : invalid) {
        EXPECT_FALSE(is_valid_hash_text(c.text)) << c.what;
    }
}

}  // namespace
}  // namespace marvolin
