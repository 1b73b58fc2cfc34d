/*
 * Checks which log lines a filter lets through, given their level and target. The default filter
 * is tested directly, and a table then runs specs through from_variable, which uses the default
 * when a spec does not parse. The stricter parse is tested separately for the specs it rejects.
 */
#include "app/log/log_filter.hpp"

#include <gtest/gtest.h>

#include "support/log_targets.hpp"

namespace marvolin::desktop::logging {
namespace {

using log::Level;

TEST(LogFilter, DefaultIsInfoWithTheLibrariesAtWarn) {
    auto f = LogFilter::default_filter();
    EXPECT_TRUE(f.enabled(Level::info, "marvolin_desktop_lib"));
    // Debug is off even for the program's own targets, while libraries need at least warn.
    EXPECT_FALSE(f.enabled(Level::debug, "marvolin_core::server"));
    EXPECT_TRUE(f.enabled(Level::error, "Gtk"));
    EXPECT_FALSE(f.enabled(Level::info, log::target::dns_sd_library));
    EXPECT_TRUE(f.enabled(Level::warn, log::target::dns_sd_library));
    EXPECT_FALSE(f.enabled(Level::info, "nghttp2"));
}

TEST(LogFilter, TheVariableDecidesWhenItParses) {
    struct Case {
        const char* spec;
        Level level;
        const char* target;
        bool enabled;
    };
    // A directive covers its target and the targets below it, so marvolin_core also decides for
    // marvolin_core::server. A more specific directive beats the general level. With no general
    // level, unnamed targets are off even for errors. Level names ignore case, and a space after a
    // comma is allowed. A bare word is a level if it names one, otherwise a target with every
    // level on; before an equals sign it is a target, as in error=info.
    const Case cases[] = {
        {"debug", Level::debug, "marvolin_core::server", true},
        {"debug", Level::trace, "marvolin_core::server", false},
        {"info,marvolin_desktop_lib::instance=debug", Level::debug,
         "marvolin_desktop_lib::instance", true},
        {"info,marvolin_desktop_lib::instance=debug", Level::debug, "marvolin_desktop_lib", false},
        {"info,marvolin_desktop_lib::instance=debug", Level::info, "Gtk", true},
        {"marvolin_core=trace", Level::trace, "marvolin_core::mdns", true},
        {"marvolin_core=trace", Level::error, "marvolin_desktop_lib", false},
        {"WARN, marvolin_core=Off", Level::error, "marvolin_core::server", false},
        {"WARN, marvolin_core=Off", Level::warn, "marvolin_desktop_lib", true},
        {"marvolin_core", Level::trace, "marvolin_core", true},
        {"error,error=info", Level::info, "error", true},
        {"info,debug", Level::debug, "x", true},  // the later of equal directives wins
        // Not parsing: the default filter applies.
        {"verbose=7", Level::info, "marvolin_desktop_lib", true},
        {"verbose=7", Level::debug, "marvolin_desktop_lib", false},
        {"a[b]=debug", Level::debug, "a", false},
        {"", Level::info, "marvolin_desktop_lib", true},
        {",", Level::info, "marvolin_desktop_lib", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogFilter::from_variable(c.spec).enabled(c.level, c.target), c.enabled)
            << c.spec << " / " << log::level_name(c.level) << " " << c.target;
    }
    // Both sides of the equals sign must be filled in.
    EXPECT_FALSE(LogFilter::parse("=debug").has_value());
    EXPECT_FALSE(LogFilter::parse("x=").has_value());
    // A variable that is not set gives the default too.
    EXPECT_TRUE(LogFilter::from_variable(std::nullopt).enabled(Level::info, "x"));
}

}  // namespace
}  // namespace marvolin::desktop::logging
