/*
 * Splits a version text from the outside in: the build part is cut off at the first plus, the
 * pre-release part at the first hyphen of what is left, and the rest must be three dotted numbers.
 * Each piece is checked in turn, and the first failure returns its own error text.
 */
#include "config/semver.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace marvolin::desktop::config {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_digit)) {
        return fail("the " + std::string(what) + " version is not a number");
    }
    if (part.size() > 1 && part[0] == '0') {
        return fail("the " + std::string(what) + " version has a leading zero");
    }
    std::uint64_t value = 0;
    // The text is all digits by now, so this fails only on overflow: "99999999999999999999" is
    // past the 64-bit maximum of 18446744073709551615.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) {
        return fail("the " + std::string(what) + " version is too large");
    }
    return value;
}

// Dot-separated identifiers; numeric ones of a pre-release part without leading zeros.
bool valid_identifiers(std::string_view part, bool numeric_rule) {
    while (true) {
        // With no dot left, find gives npos and substr takes the whole rest. A trailing dot leaves
        // an empty last identifier, which fails.
        auto dot = part.find('.');
        auto ident = part.substr(0, dot);
        if (ident.empty() || !std::all_of(ident.begin(), ident.end(), is_ident_char)) {
            return false;
        }
        if (numeric_rule && ident.size() > 1 && ident[0] == '0' &&
            std::all_of(ident.begin(), ident.end(), is_digit)) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        part = part.substr(dot + 1);
    }
}

}  // namespace

Result<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer v;
    // The plus must be looked for first, as build identifiers may hold hyphens: "1.0.0+a-b" has
    // the build part "a-b" and no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = text.substr(plus + 1);
        text = text.substr(0, plus);
        if (!valid_identifiers(v.build, false)) {
            return fail(std::string("invalid build metadata"));
        }
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (!valid_identifiers(v.pre, true)) {
            return fail(std::string("invalid pre-release part"));
        }
    }
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return fail(std::string("a version has three numbers separated by dots"));
        }
        parts[i] = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    auto major = parse_number(parts[0], "major");
    if (!major) {
        return fail(major.error());
    }
    auto minor = parse_number(parts[1], "minor");
    if (!minor) {
        return fail(minor.error());
    }
    auto patch = parse_number(parts[2], "patch");
    if (!patch) {
        return fail(patch.error());
    }
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace marvolin::desktop::config
