// Precedence of semantic versions (2.0.0), over the parsed form of the application context.
// The feed's version is compared by it and, once accepted, names the folder the new program is
// written to, so only the strict form is taken.
#pragma once

#include <compare>

#include "config/semver.hpp"

namespace marvolin::desktop::update {

using config::parse_semver;
using config::SemVer;

// Numbers first, then a release above its pre-releases, then the pre-release identifiers one
// by one (numeric below alphanumeric, a shorter list below a longer one it begins). Build
// metadata plays no part.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace marvolin::desktop::update
