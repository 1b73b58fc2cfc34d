/*
 * Orders two parsed versions by semantic-version precedence. compare_precedence decides on the
 * three numbers if they differ; only on a tie does it split the pre-release texts and compare them
 * pair by pair, stopping at the first difference.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <vector>

namespace marvolin::desktop::update {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty text would give one empty identifier, not an empty list, so the caller deals with empty
// pre-releases beforehand.
std::vector<std::string_view> identifiers(std::string_view pre) {
    std::vector<std::string_view> out;
    while (true) {
        auto dot = pre.find('.');
        out.push_back(pre.substr(0, dot));
        if (dot == std::string_view::npos) {
            return out;
        }
        pre.remove_prefix(dot + 1);
    }
}

// For beta.2 against beta.11 the second pair is "2" and "11": both are numeric and the shorter one
// is lower, where plain text order would say the opposite.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    if (a_num && b_num) {
        // Digit strings without leading zeros order by length first, as their numbers do.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) {
        return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0) {
        return c;
    }
    // Compares two bools, with true above false: 1.0.0 against 1.0.0-rc.1 is true against false,
    // so the release is greater. Two releases are equal.
    if (a.pre.empty() || b.pre.empty()) {
        return a.pre.empty() <=> b.pre.empty();
    }
    const auto ia = identifiers(a.pre);
    const auto ib = identifiers(b.pre);
    const auto n = std::min(ia.size(), ib.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(ia[i], ib[i]); c != 0) {
            return c;
        }
    }
    return ia.size() <=> ib.size();
}

}  // namespace marvolin::desktop::update
