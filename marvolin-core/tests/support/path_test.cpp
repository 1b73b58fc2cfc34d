/*
 * Checks path comparison by component and the conversions between paths and UTF-8 text. Comparison
 * works on the spelling alone: redundant slashes and single dots drop out, but case and ".."
 * count.
 */
#include "support/path.hpp"

#include <gtest/gtest.h>

namespace marvolin {
namespace {

TEST(Path, SamePathComparesComponents) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {"/t/Pixel 7/2024", "/t/Pixel 7/2024", true},
        {"/t/Pixel 7/2024", "/t/Pixel 7/2024/", true},
        {"/t/./Pixel 7/2024/.", "/t/Pixel 7/2024", true},
        {"/t//Pixel 7", "/t/Pixel 7", true},
        {"./a", "a", true},
        {"/t/Pixel 7", "/t/pixel 7", false},  // letter case counts
        {"/t/a/../b", "/t/b", false},         // nothing is resolved
        {"/t/a", "t/a", false},
        {"/t/a", "/t/a/b", false},
        {"/t/a b", "/t/a/b", false},
    };
    for (const auto& c : cases) {
        // Both argument orders are tried, so a match that accepts a mere prefix, such as /t/a
        // against /t/a/b, fails whichever side is shorter.
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " | " << c.a;
    }
}

TEST(Path, LossyTextReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(path_text_lossy(std::filesystem::path("/t/Gerät/x\xFFy.jpg")),
              "/t/Gerät/x\uFFFDy.jpg");
}

TEST(Path, FromUtf8KeepsTheCharacters) {
    const auto path = path_from_utf8("Gerät/Ferien 2024");
    EXPECT_EQ(path_text_lossy(path), "Gerät/Ferien 2024");
    // native() is compared with a narrow literal, which compiles only where paths are stored as
    // char.
    EXPECT_EQ(path.filename().native(), "Ferien 2024");
    EXPECT_EQ(path.parent_path().native(), "Gerät");
}

}  // namespace
}  // namespace marvolin
