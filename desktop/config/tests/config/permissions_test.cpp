/*
 * Tests the permission table from the program's real grant sets and manifests, the two checks made
 * on it, and the glob patterns beneath. One table is built once and read by the count, scope and
 * check tests; the error test builds small tables of its own, and the pattern test uses none. The
 * counts are exact, so adding or removing a granted command changes them and the numbers must be
 * worked out again.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace marvolin::desktop::config {
namespace {

const PermissionTable& table() {
    static const PermissionTable t = [] {
        auto built = app_permission_table();
        // The text after the macro is evaluated only when the check fails, so error() is not asked
        // of a table that was built.
        EXPECT_TRUE(built.has_value()) << built.error();
        return std::move(*built);
    }();
    return t;
}

std::vector<std::string> labels(const CommandGrant& g) {
    std::vector<std::string> out;
    for (const auto& p : g.window_patterns) {
        out.push_back(p.text());
    }
    return out;
}

TEST(PermissionTable, HasTheCountsOfItsGrantSets) {
    const auto& t = table();
    EXPECT_EQ(t.grants.size(), 103u);
    std::size_t grants = 0, patterns = 0;
    std::map<std::string, std::size_t> per_label;
    const char* previous = "";
    for (const auto& [key, list] : t.grants) {
        // The empty start value sorts before a non-empty key, so the first comparison holds too.
        // The pointer stays good because the map's keys do not move.
        EXPECT_LT(std::strcmp(previous, key.c_str()), 0) << key;  // ascending byte order
        previous = key.c_str();
        grants += list.size();
        for (const CommandGrant& g : list) {
            EXPECT_TRUE(g.webview_patterns.empty());
            EXPECT_EQ(g.origin, GrantOrigin::local);
            EXPECT_FALSE(g.scope_id.has_value());
            for (const auto& label : labels(g)) {
                ++patterns;
                ++per_label[label];
            }
        }
    }
    // 106 grants from app-windows and 92 from help-window make 198. The former carry three
    // patterns each and the latter one, so 106 * 3 + 92 = 410.
    EXPECT_EQ(grants, 198u);
    EXPECT_EQ(patterns, 410u);
    EXPECT_EQ(per_label, (std::map<std::string, std::size_t>{
                             {"help", 92}, {"pair", 106}, {"settings", 106}, {"wizard", 106}}));

    const std::vector<std::string> app = {"pair", "settings", "wizard"}, help = {"help"};
    for (const char* key : {"plugin:window|current_monitor", "plugin:window|outer_position",
                            "plugin:window|outer_size"}) {
        const auto& list = t.grants.at(key);
        // The app-windows set reaches these commands twice, and the build keeps both grants
        // instead of merging them. The help-window grant comes last because the sets are worked
        // through in order.
        ASSERT_EQ(list.size(), 3u) << key;
        EXPECT_EQ(labels(list[0]), app);
        EXPECT_EQ(labels(list[1]), app);
        EXPECT_EQ(labels(list[2]), help);
    }
    const auto& version = t.grants.at("plugin:app|version");
    ASSERT_EQ(version.size(), 2u);
    EXPECT_EQ(labels(version[0]), app);
    EXPECT_EQ(labels(version[1]), help);
    EXPECT_EQ(t.grants.at("plugin:dialog|message").size(), 1u);
    EXPECT_TRUE(t.grants.count("plugin:app|toolkit_version"));
}

TEST(PermissionTable, CarriesTheOpenerScopeAndTheManifests) {
    const auto& t = table();
    EXPECT_TRUE(t.refusals.empty());
    EXPECT_TRUE(t.scopes_by_id.empty());
    EXPECT_FALSE(t.own_commands_checked);
    ASSERT_EQ(t.plugin_scopes.size(), 1u);
    const auto& opener = t.plugin_scopes.at("opener");
    EXPECT_EQ(json::Json(opener.values.allowed).dump(),
              R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
    EXPECT_TRUE(opener.values.denied.empty());
    std::vector<std::string> names;
    for (const auto& [name, manifest] : t.manifests) {
        names.push_back(name);
        EXPECT_TRUE(manifest.default_description.empty());
    }
    // Map order: "core" comes before "core:app" because a shorter prefix sorts first.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                         "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                         "dialog", "notification", "opener", "updater"}));
}

TEST(PermissionCheck, DecidesByLabelOriginAndKey) {
    const PageOrigin local{true, ""};
    const PageOrigin remote{false, "https://example.com/page.html"};
    struct Case {
        const char* key;
        const char* window;
        PageOrigin origin;
        int matched;  // -1: refused
    };
    // 0 means let through with no grant, as for an own command from a local page or for the
    // channel fetch. "current_monitor" gives 2 for "pair" and 1 for "help", matching the grants
    // counted above. "Settings" is refused a plug-in command since labels are case-sensitive, yet
    // get_status passes under it because an own command needs no grant there. From a remote page
    // even get_status is refused.
    const Case cases[] = {
        {"plugin:dialog|message", "help", local, -1},
        {"open_target_folder", "help", local, 0},
        {"plugin:window|set_size", "wizard", local, 1},
        {"plugin:window|set_size", "help", local, -1},
        {"plugin:window|current_monitor", "pair", local, 2},
        {"plugin:window|current_monitor", "settings", local, 2},
        {"plugin:window|current_monitor", "wizard", local, 2},
        {"plugin:window|current_monitor", "help", local, 1},
        {"plugin:app|version", "Settings", local, -1},
        {"plugin:app|version", "main", local, -1},
        {"get_status", "Settings", local, 0},
        {"plugin:notification|notify", "settings", local, -1},
        {"plugin:notification|notify", "help", local, -1},
        {"plugin:updater|check", "wizard", local, -1},
        {"plugin:autostart|enable", "pair", local, -1},
        {"plugin:dialog|save", "settings", local, -1},
        {"plugin:dialog|open", "settings", local, 1},
        {"plugin:opener|open_url", "settings", local, 1},
        {"plugin:app|version", "settings", remote, -1},
        {"get_status", "settings", remote, -1},
        {"open_target_folder", "help", remote, -1},
        {"plugin:no_such|thing", "settings", local, -1},
        {"plugin:__channel__|fetch", "anything", remote, 0},
    };
    for (const Case& c : cases) {
        // The window label also serves as the webview label; the grants have no webview patterns,
        // so this changes nothing.
        auto result = table().check(c.key, c.window, c.window, c.origin);
        if (c.matched < 0) {
            ASSERT_FALSE(result.has_value()) << c.key << " from " << c.window;
            EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL");
        } else {
            ASSERT_TRUE(result.has_value()) << c.key << " from " << c.window;
            EXPECT_EQ(result->size(), static_cast<std::size_t>(c.matched)) << c.key;
        }
    }
}

TEST(PermissionCheck, TheOpenerOpensOnlyItsFourKindsOfAddress) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://marvolin.example/help", true},
        {"http://localhost:8737/", true},
        {"mailto:support@marvolin.example", true},
        {"tel:+49301234567", true},
        {"file:///etc/passwd", false},
        {"HTTPS://marvolin.example", false},
        {"javascript:alert(1)", false},
        {"https:", false},
    };
    for (const Case& c : cases) {
        auto r = table().check_open_url(c.url);
        EXPECT_EQ(r.has_value(), c.allowed) << c.url;
        // The second test keeps error() from being read when a url was wrongly let through; EXPECT
        // has already recorded that failure.
        if (!c.allowed && !r) {
            EXPECT_EQ(r.error(), "Not allowed to open url " + std::string(c.url));
        }
    }
}

TEST(BuildPermissionTable, UnknownPermissionsAndBadPatternsEndTheBuild) {
    // The "dialog" manifest exists but the permission does not, so the error quotes the whole
    // entry.
    auto unknown = build_permission_table({{"x", {"pair"}, {"dialog:allow-everything"}}},
                                          standard_manifests());
    ASSERT_FALSE(unknown.has_value());
    EXPECT_NE(unknown.error().find("dialog:allow-everything"), std::string::npos);
    // Windows are compiled before permissions are expanded, so the unclosed bracket is reported
    // first.
    auto bad =
        build_permission_table({{"x", {"pa[ir"}, {"dialog:allow-open"}}}, standard_manifests());
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("pa[ir"), std::string::npos);
}

TEST(GlobPattern, MatchesWholeTextsCaseSensitively) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // A star takes zero or more characters, slashes included, and a question mark exactly one. A
    // leading "!" negates a class, and "]" right after the opening bracket is an ordinary member.
    const Case cases[] = {
        {"settings", "settings", true},
        {"settings", "Settings", false},
        {"settings", "settings2", false},
        {"settings", "setting", false},
        {"https://*", "https://a/b?c", true},
        {"https://*", "https://", true},
        {"https://*", "http://a", false},
        {"*", "", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"w?n", "win", true},
        {"w?n", "wn", false},
        {"[pw]*", "wizard", true},
        {"[!pw]*", "wizard", false},
        {"[a-c]x", "bx", true},
        {"[]]", "]", true},
    };
    for (const Case& c : cases) {
        auto p = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(p.has_value()) << c.pattern;
        EXPECT_EQ(p->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
    // An unclosed class and a range running backwards are compile errors, not patterns that match
    // nothing.
    EXPECT_FALSE(GlobPattern::compile("pa[ir").has_value());
    EXPECT_FALSE(GlobPattern::compile("[z-a]").has_value());
}

}  // namespace
}  // namespace marvolin::desktop::config
