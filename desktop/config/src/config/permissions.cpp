/*
 * Turns grant sets and permission manifests into a table of command grants, then answers calls
 * against it. build_permission_table compiles a set's window patterns, expands its entries
 * recursively into single permissions, and files these under command keys, as grants or refusals,
 * or as plug-in scopes; the first error ends the build. Afterwards check looks up a command key
 * and narrows its grants by page origin and label, while check_open_url reads only the opener's
 * scope. Both leave the table unchanged, and the pointers check returns lead into it.
 */
#include "config/permissions.hpp"

#include <algorithm>

namespace marvolin::desktop::config {

namespace {

// Entries of a grant set start at depth 0 and members one deeper, so depth 8 still works and depth
// 9 fails. The limit also ends sets that include each other, which would otherwise recurse without
// end.
constexpr int kMaxSetDepth = 8;

// False for an empty list: a grant without webview patterns is decided by its window patterns
// alone.
bool any_match(const std::vector<GlobPattern>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const GlobPattern& p) { return p.matches(text); });
}

// "core:window" -> "window": the module name in command keys.
std::string_view plugin_name(std::string_view manifest) {
    if (manifest.starts_with("core:")) {
        manifest.remove_prefix(5);
    }
    return manifest;
}

// For example "core:window" and "set_size" give "plugin:window|set_size", and "dialog" and "open"
// give "plugin:dialog|open".
std::string command_key(std::string_view manifest, std::string_view command) {
    return "plugin:" + std::string(plugin_name(manifest)) + "|" + std::string(command);
}

using Manifests = std::map<std::string, PermissionManifest, std::less<>>;

// Points into the manifests map and owns nothing there, so that map must stay alive and unchanged
// while the pointer is in use.
struct Resolved {
    std::string manifest;
    const Permission* permission;
};

// Appends the permissions that ENTRY names, as seen from manifest CURRENT.
Result<void, std::string> expand(const Manifests& manifests, std::string_view current,
                                 std::string_view entry, int depth, std::vector<Resolved>& out) {
    if (depth > kMaxSetDepth) {
        return fail("permission sets nest too deep at " + std::string(entry));
    }
    std::string_view manifest_name = current;
    std::string_view id = entry;
    // The last colon splits, since manifest names may hold one themselves: "core:window:default"
    // is "default" of "core:window". Without a colon the entry stays in CURRENT, which is the
    // empty name for entries straight from a grant set.
    if (auto colon = entry.rfind(':'); colon != std::string_view::npos) {
        manifest_name = entry.substr(0, colon);
        id = entry.substr(colon + 1);
    }
    auto manifest = manifests.find(manifest_name);
    if (manifest == manifests.end()) {
        return fail("unknown permission manifest " + std::string(manifest_name));
    }
    // Tested before the lookup, so this id means the set even if a permission had the same name.
    // Members are read from the set's own manifest, not from the caller's.
    if (id == "default") {
        for (const std::string& member : manifest->second.default_set) {
            if (auto r = expand(manifests, manifest_name, member, depth + 1, out); !r) {
                return r;
            }
        }
        return {};
    }
    auto permission = manifest->second.permissions.find(id);
    if (permission == manifest->second.permissions.end()) {
        return fail("unknown permission " + std::string(entry));
    }
    out.push_back({std::string(manifest_name), &permission->second});
    return {};
}

Result<std::vector<GlobPattern>, std::string> compile_all(const std::vector<std::string>& texts) {
    std::vector<GlobPattern> out;
    for (const std::string& text : texts) {
        auto p = GlobPattern::compile(text);
        if (!p) {
            return fail(p.error());
        }
        out.push_back(std::move(*p));
    }
    return out;
}

// The "url" values of a scope, compiled.
Result<void, std::string> add_urls(const std::vector<json::Json>& values,
                                   std::vector<GlobPattern>& into) {
    for (const json::Json& v : values) {
        if (v.is_object() && v.contains("url") && v["url"].is_string()) {
            auto p = GlobPattern::compile(v["url"].get<std::string>());
            if (!p) {
                return fail(p.error());
            }
            into.push_back(std::move(*p));
        }
    }
    return {};
}

}  // namespace

Result<PermissionTable, std::string> build_permission_table(const std::vector<GrantSet>& sets,
                                                            Manifests manifests) {
    PermissionTable table;
    for (const GrantSet& set : sets) {
        auto windows = compile_all(set.windows);
        if (!windows) {
            return fail(windows.error());
        }
        std::vector<Resolved> resolved;
        for (const std::string& entry : set.permissions) {
            if (auto r = expand(manifests, "", entry, 0, resolved); !r) {
                return fail(r.error());
            }
        }
        for (const Resolved& r : resolved) {
            const Permission& p = *r.permission;
            auto grant = [&] { return CommandGrant{*windows, {}, GrantOrigin::local, {}}; };
            for (const std::string& command : p.commands_allow) {
                table.grants[command_key(r.manifest, command)].push_back(grant());
            }
            for (const std::string& command : p.commands_deny) {
                table.refusals[command_key(r.manifest, command)].push_back(grant());
            }
            if (p.commands_allow.empty() && p.commands_deny.empty() &&
                (p.scope_allow || p.scope_deny)) {
                PluginScope& scope = table.plugin_scopes[std::string(plugin_name(r.manifest))];
                for (const auto& [values, into, urls] :
                     {std::tuple{&p.scope_allow, &scope.values.allowed, &scope.allowed_urls},
                      std::tuple{&p.scope_deny, &scope.values.denied, &scope.denied_urls}}) {
                    if (*values) {
                        into->insert(into->end(), (*values)->begin(), (*values)->end());
                        if (auto added = add_urls(**values, *urls); !added) {
                            return fail(added.error());
                        }
                    }
                }
            }
        }
    }
    table.own_commands_checked = false;
    // Moved last, because expand reads this map for every set and the resolved permissions point
    // into it.
    table.manifests = std::move(manifests);
    return table;
}

Result<std::vector<const CommandGrant*>, std::string> PermissionTable::check(
    std::string_view key, std::string_view window_label, std::string_view webview_label,
    const PageOrigin& origin) const {
    std::vector<const CommandGrant*> matched;
    // A refusal counts by its key alone: if one is present, no grant is looked at, whatever the
    // window.
    if (refusals.find(key) == refusals.end()) {
        if (auto it = grants.find(key); it != grants.end()) {
            for (const CommandGrant& g : it->second) {
                if (g.origin == GrantOrigin::local && !origin.local) {
                    continue;
                }
                if (any_match(g.webview_patterns, webview_label) ||
                    any_match(g.window_patterns, window_label)) {
                    matched.push_back(&g);
                }
            }
        }
    }
    // A local page's call to a command without the "plugin:" prefix passes with no grants unless
    // own_commands_checked is set. From a remote page such a command needs a grant too, and local
    // grants were skipped above.
    bool applies = key.starts_with("plugin:") || own_commands_checked || !origin.local;
    if (key == kChannelFetchCommand) {
        applies = false;
    }
    if (applies && matched.empty()) {
        return fail("Command " + std::string(key) + " not allowed by ACL");
    }
    return matched;
}

Result<void, std::string> PermissionTable::check_open_url(std::string_view url) const {
    auto refused = [&] { return fail("Not allowed to open url " + std::string(url)); };
    auto scope = plugin_scopes.find("opener");
    // No opener scope means nothing may be opened, and a denied match wins over an allowed one.
    if (scope == plugin_scopes.end() || any_match(scope->second.denied_urls, url) ||
        !any_match(scope->second.allowed_urls, url)) {
        return refused();
    }
    return {};
}

Result<PermissionTable, std::string> app_permission_table() {
    return build_permission_table(app_grant_sets(), standard_manifests());
}

}  // namespace marvolin::desktop::config
