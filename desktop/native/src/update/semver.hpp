// Semantic versions (2.0.0): the feed's version is compared by precedence and, once accepted,
// names the folder the new program is written to, so only the strict form is taken.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolin::desktop::update {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // empty for a release
    std::string build;                     // ignored by precedence
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD] with no leading zeros in numbers and identifiers of
// [0-9A-Za-z-] only; anything else (a "v" prefix, white space, "/", "..") is no version.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a release above its pre-releases, then the pre-release
// identifiers one by one (numeric below alphanumeric). Build metadata plays no part.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace marvolin::desktop::update
