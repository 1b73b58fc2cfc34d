// Which log events are written: MARVOLIN_LOG when it is set and parses ("debug",
// "info,marvolin_desktop_lib::instance=debug"), else INFO and above, WARN and above for the
// DNS-SD and HTTP libraries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.hpp"

namespace marvolin::desktop::logging {

class LogFilter {
public:
    static LogFilter default_filter();
    // Comma-separated directives, each a level, a target, or target=level; levels trace,
    // debug, info, warn, error, off in any letter case. None when any directive is invalid.
    static std::optional<LogFilter> parse(std::string_view spec);
    // The variable's filter when it is set, not empty and parses; else the default.
    static LogFilter from_variable(std::optional<std::string_view> value);

    // The directive with the longest target that begins TARGET decides; a bare level covers
    // every other target; without either the event is not written.
    bool enabled(log::Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;             // empty: every target
        std::optional<log::Level> min;  // none: off
    };
    std::vector<Directive> directives_;  // longest target first
};

}  // namespace marvolin::desktop::logging
