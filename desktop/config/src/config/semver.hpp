// Semantic versions ("1.0.12", "2.0.0-rc.1+build.5"), as the package information carries the
// program's version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::config {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // empty: none
    std::string build;  // empty: none

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict: three numbers without leading zeros, then an optional pre-release and build part of
// dot-separated non-empty identifiers. The error names what is wrong.
Result<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace marvolin::desktop::config
