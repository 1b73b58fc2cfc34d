#include "support/unicode.hpp"

#include <string>

#include <gtest/gtest.h>

namespace marvolin {
namespace {

TEST(Unicode, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
    struct Case {
        std::string_view text, both, start, end;
    };
    // U+00A0 no-break space, U+3000 ideographic space, U+2028 line separator, U+0085 next line;
    // U+200B zero width space and U+FEFF are not White_Space.
    const Case cases[] = {
        {" \t a b \n", "a b", "a b \n", " \t a b"},
        {"\u00A0\u3000x\u2028\u0085", "x", "x\u2028\u0085", "\u00A0\u3000x"},
        {"\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF"},
        {" \u3000 ", "", "", ""},
        {"", "", "", ""},
        {"\xFF x \xC3", "\xFF x \xC3", "\xFF x \xC3", "\xFF x \xC3"},  // ill-formed is text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.both) << c.text;
        EXPECT_EQ(trim_white_space_start(c.text), c.start) << c.text;
        EXPECT_EQ(trim_white_space_end(c.text), c.end) << c.text;
    }
}

TEST(Unicode, SplitsAtRunsOfWhiteSpace) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_white_space("  Pixel \t\u3000 7  "), (V{"Pixel", "7"}));
    EXPECT_EQ(split_white_space("one"), (V{"one"}));
    EXPECT_EQ(split_white_space(" \u00A0 "), V{});
}

// N replacement characters.
std::string fffd(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += "\uFFFD";
    }
    return out;
}

TEST(Unicode, LossyReplacesEachMaximalIllFormedSubpart) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"Gerät €😀", "Gerät €😀"},
        // The standard's own example: a truncated four-byte and three-byte sequence, a lone
        // lead, and stray trail bytes.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + fffd(3) + "b" + fffd(1) + "c" + fffd(2) + "d"},
        {"\xC0\xAF", fffd(2)},           // overlong
        {"\xE0\x80\x80", fffd(3)},       // overlong
        {"\xED\xA0\x80", fffd(3)},       // surrogate
        {"\xF4\x90\x80\x80", fffd(4)},   // above U+10FFFF
        {"ab\xE2\x82", "ab" + fffd(1)},  // cut off at the end
        {std::string_view("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(utf8_lossy(bytes), text);
        EXPECT_EQ(is_valid_utf8(bytes), bytes == text);
    }
}

TEST(Unicode, LowerCaseUsesTheFullMappingWithoutLanguageRules) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"C:\\USERS\\ÄRGER", "c:\\users\\ärger"},
        {"İ", "i\u0307"},  // one character becomes two
        {"ẞ", "ß"},
        {"ΟΔΟΣ", "οδος"},  // final sigma
        {"I", "i"},        // not the Turkish dotless i
        {"", ""},
    };
    for (const auto& [text, lower] : cases) {
        EXPECT_EQ(to_lower_full(text), lower) << text;
    }
    EXPECT_EQ(to_lower_full("A\xFF"), "a\uFFFD");
}

TEST(Unicode, TruncateNeverSplitsACharacter) {
    // é is two bytes, € three, 😀 four; every limit inside one falls back to its start.
    EXPECT_EQ(truncate_utf8("aé", 2), "a");
    EXPECT_EQ(truncate_utf8("aé", 3), "aé");
    for (std::size_t limit : {1u, 2u, 3u}) {
        EXPECT_EQ(truncate_utf8("a€", limit), "a") << limit;
    }
    for (std::size_t limit : {1u, 2u, 3u, 4u}) {
        EXPECT_EQ(truncate_utf8("a😀b", limit), "a") << limit;
    }
    EXPECT_EQ(truncate_utf8("a😀b", 5), "a😀");
    EXPECT_EQ(truncate_utf8("abc", 0), "");
    EXPECT_EQ(truncate_utf8("abc", 99), "abc");
}

TEST(Unicode, AsciiCaseInsensitiveEqualityLeavesOtherLettersExact) {
    EXPECT_TRUE(equal_ignoring_ascii_case("Pixel 7", "pIXEL 7"));
    EXPECT_FALSE(equal_ignoring_ascii_case("Gerät", "GERÄT"));
    EXPECT_FALSE(equal_ignoring_ascii_case("ab", "abc"));
    EXPECT_FALSE(equal_ignoring_ascii_case("[", "{"));  // 0x5B and 0x7B differ by 32 as well
}

}  // namespace
}  // namespace marvolin
