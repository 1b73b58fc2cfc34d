/*
 * Decides which log lines pass, from directives that pair a target prefix with a lowest level.
 * They come from a comma-separated text or, when that is missing, empty or malformed, from
 * built-in defaults. Both sources must put the catch-all last, because the check stops at the
 * first directive that matches.
 */
#include "app/log/log_filter.hpp"

#include <algorithm>

#include "support/log_targets.hpp"
#include "support/unicode.hpp"

namespace marvolin::desktop::logging {

namespace {

// The targets the DNS-SD responder and HTTP libraries log under.
constexpr std::string_view kDnsSdLibraryTarget = log::target::dns_sd_library;
constexpr std::string_view kHttpLibraryTarget = "nghttp2";

// A level name; the outer optional is empty when the word is no level, the inner one when it
// is "off".
std::optional<std::optional<log::Level>> parse_level(std::string_view word) {
    struct Name {
        std::string_view name;
        std::optional<log::Level> level;
    };
    static constexpr Name kNames[] = {
        {"trace", log::Level::trace}, {"debug", log::Level::debug}, {"info", log::Level::info},
        {"warn", log::Level::warn},   {"error", log::Level::error}, {"off", std::nullopt},
    };
    for (const Name& n : kNames) {
        if (equal_ignoring_ascii_case(word, n.name)) {
            // For "off" this returns a filled outer optional around an empty level, unlike the
            // empty outer one below.
            return n.level;
        }
    }
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
        return c != ' ' && c != '[' && c != ']' && c != '{' && c != '}' && c != '=';
    });
}

}  // namespace

LogFilter LogFilter::default_filter() {
    LogFilter f;
    f.directives_ = {
        {std::string(kDnsSdLibraryTarget), log::Level::warn},
        {std::string(kHttpLibraryTarget), log::Level::warn},
        {"", log::Level::info},
    };
    return f;
}

std::optional<LogFilter> LogFilter::parse(std::string_view spec) {
    LogFilter f;
    while (!spec.empty()) {
        auto comma = spec.find(',');
        auto part = trim_white_space(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        // Stray commas are harmless, but a text of nothing else yields no directives and is
        // refused at the end.
        if (part.empty()) {
            continue;
        }
        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            // Level names are tried first: "debug" applies to all targets, while a word such as
            // "net" lets that target log from trace up.
            if (auto level = parse_level(part)) {
                f.directives_.push_back({"", *level});
            } else if (valid_target(part)) {
                f.directives_.push_back({std::string(part), log::Level::trace});
            } else {
                return std::nullopt;
            }
            continue;
        }
        auto target = part.substr(0, eq);
        auto level = parse_level(part.substr(eq + 1));
        if (!valid_target(target) || !level) {
            return std::nullopt;
        }
        f.directives_.push_back({std::string(target), *level});
    }
    if (f.directives_.empty()) {
        return std::nullopt;
    }
    // Longest target first; among equals the later directive wins.
    std::reverse(f.directives_.begin(), f.directives_.end());
    // The sort must be stable to keep the reversed order. "a=info,net=warn,a=debug" becomes
    // net=warn, a=debug, a=info, so a logs at debug.
    std::stable_sort(
        f.directives_.begin(), f.directives_.end(),
        [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    return f;
}

LogFilter LogFilter::from_variable(std::optional<std::string_view> value) {
    if (value && !value->empty()) {
        if (auto parsed = parse(*value)) {
            return *parsed;
        }
    }
    return default_filter();
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
    for (const Directive& d : directives_) {
        // Matches by characters, so "net" also covers "network".
        if (target.starts_with(d.target)) {
            // The longest match decides alone: with "net=off,info" even an error from net is
            // refused.
            return d.min && level >= *d.min;
        }
    }
    // With "net=debug" alone, other targets log nothing.
    return false;
}

}  // namespace marvolin::desktop::logging
