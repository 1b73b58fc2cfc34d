#include "support/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace marvolin {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
    std::optional<char32_t> code_point;  // none for an ill-formed subpart
    std::size_t length;                  // bytes consumed, at least 1
};

// One character, or one maximal ill-formed subpart, from the start of BYTES (not empty).
Decoded decode_one(std::string_view bytes) {
    // A character or a maximal subpart is at most four bytes, so a short window keeps ICU's
    // 32-bit offsets safe for texts of any length.
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), 4));
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
        return {std::nullopt, static_cast<std::size_t>(i)};
    }
    return {static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

// Decodes the last character of BYTES (not empty); ill-formed bytes give none.
Decoded decode_last(std::string_view bytes) {
    std::size_t start = bytes.size() - 1;
    const std::size_t lowest = bytes.size() >= 4 ? bytes.size() - 4 : 0;
    while (start > lowest && U8_IS_TRAIL(static_cast<std::uint8_t>(bytes[start]))) {
        --start;
    }
    Decoded d = decode_one(bytes.substr(start));
    if (start + d.length != bytes.size()) {
        return {std::nullopt, 1};
    }
    return d;
}

// True for every character with the Unicode White_Space property (not only the blank).
bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool starts_with_white_space(std::string_view text) {
    const Decoded d = decode_one(text);
    return d.code_point && is_white_space(*d.code_point);
}

}  // namespace

std::string_view trim_white_space_start(std::string_view text) {
    while (!text.empty()) {
        const Decoded d = decode_one(text);
        if (!d.code_point || !is_white_space(*d.code_point)) {
            break;
        }
        text.remove_prefix(d.length);
    }
    return text;
}

std::string_view trim_white_space_end(std::string_view text) {
    while (!text.empty()) {
        const Decoded d = decode_last(text);
        if (!d.code_point || !is_white_space(*d.code_point)) {
            break;
        }
        text.remove_suffix(d.length);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    text = trim_white_space_start(text);
    while (!text.empty()) {
        std::size_t end = 0;
        while (end < text.size() && !starts_with_white_space(text.substr(end))) {
            end += decode_one(text.substr(end)).length;
        }
        pieces.push_back(text.substr(0, end));
        text = trim_white_space_start(text.substr(end));
    }
    return pieces;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Decoded d = decode_one(bytes);
        if (!d.code_point) {
            return false;
        }
        bytes.remove_prefix(d.length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Decoded d = decode_one(bytes);
        if (d.code_point) {
            out.append(bytes.substr(0, d.length));
        } else {
            out.append(kReplacement);
        }
        bytes.remove_prefix(d.length);
    }
    return out;
}

std::string to_lower_full(std::string_view text) {
    std::string valid;
    if (!is_valid_utf8(text)) {
        valid = utf8_lossy(text);
        text = valid;
    }
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    // The root locale ("") keeps the mapping free of language-specific rules.
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                              sink, nullptr, status);
    if (U_FAILURE(status)) {
        // Only a text beyond ICU's 2 GiB limit gets here; it is returned unmapped.
        return std::string(text);
    }
    return out;
}

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    // A character starts at most three bytes before the byte at the limit.
    std::size_t cut = max_bytes;
    while (cut > 0 && max_bytes - cut < 3 && U8_IS_TRAIL(static_cast<std::uint8_t>(text[cut]))) {
        --cut;
    }
    return text.substr(0, cut);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace marvolin
