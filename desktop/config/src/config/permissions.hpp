// Which window may call which framework or plug-in command: the permission table built from
// the grant sets and the permission manifests, and the check the host's command dispatch makes
// before every call from a page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/glob_pattern.hpp"
#include "support/error.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop::config {

// One permission of a manifest: the commands it allows or denies (bare names) and the scope
// values it carries.
struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::vector<json::Json>> scope_allow;
    std::optional<std::vector<json::Json>> scope_deny;
};

// The permissions of one framework module or plug-in, with its "default" set. A set member
// without a colon names a permission of the same manifest; "name:permission" one of another.
struct PermissionManifest {
    std::vector<std::string> default_set;
    std::string default_description;  // empty
    std::map<std::string, Permission, std::less<>> permissions;
};

// Which pages a grant admits. Only the program's own pages are ever granted anything.
enum class GrantOrigin { local };

struct CommandGrant {
    std::vector<GlobPattern> window_patterns;
    std::vector<GlobPattern> webview_patterns;
    GrantOrigin origin = GrantOrigin::local;
    std::optional<std::uint64_t> scope_id;
};

struct ScopeValues {
    std::vector<json::Json> allowed;
    std::vector<json::Json> denied;
};

// A plug-in's scope, the same for every window; "url" values are compiled once.
struct PluginScope {
    ScopeValues values;
    std::vector<GlobPattern> allowed_urls;
    std::vector<GlobPattern> denied_urls;
};

// Where the calling page comes from: the program's own pages as the host serves them, or a
// remote address.
struct PageOrigin {
    bool local = true;
    std::string url;  // remote pages only
};

// Keys compare byte for byte.
using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct PermissionTable {
    GrantMap grants;
    GrantMap refusals;
    std::map<std::uint64_t, ScopeValues> scopes_by_id;
    std::map<std::string, PluginScope, std::less<>> plugin_scopes;
    bool own_commands_checked = false;
    std::map<std::string, PermissionManifest, std::less<>> manifests;

    // The grants that let WINDOW_LABEL / WEBVIEW_LABEL's page at ORIGIN call KEY (empty when
    // the check does not apply), or the refusal text "Command KEY not allowed by ACL".
    Result<std::vector<const CommandGrant*>, std::string> check(std::string_view key,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const PageOrigin& origin) const;

    // Whether the opener may open URL: one allowed value covers it and no denied one does;
    // otherwise the text "Not allowed to open url URL".
    Result<void, std::string> check_open_url(std::string_view url) const;
};

// The command that fetches a channel's data: always let through.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// A grant set: window labels and the permissions granted to them, in order.
struct GrantSet {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

// The table from these grant sets and manifests: each set's permissions expanded in order
// (sets into their members, nested sets included), one grant per allowed command; scope
// values of a permission that allows no command go to its plug-in's scope. An unknown
// permission or a pattern that does not compile is an error.
Result<PermissionTable, std::string> build_permission_table(
    const std::vector<GrantSet>& sets,
    std::map<std::string, PermissionManifest, std::less<>> manifests);

// The program's own table: `app-windows` and `help-window` over the fifteen manifests.
Result<PermissionTable, std::string> app_permission_table();

// The fifteen manifests and the two grant sets of the program.
std::map<std::string, PermissionManifest, std::less<>> standard_manifests();
std::vector<GrantSet> app_grant_sets();

}  // namespace marvolin::desktop::config
