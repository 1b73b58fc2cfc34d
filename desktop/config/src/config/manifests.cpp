// The permission catalogues of the framework's core modules and of the plug-ins, as far as the
// program's grant sets use them, and the program's two grant sets.
#include <initializer_list>

#include "config/permissions.hpp"

namespace marvolin::desktop::config {

namespace {

// "set_size" -> "allow-set-size"
std::string allow_name(std::string_view command) {
    // The default set and the permission identifiers of a core module both come from here, which
    // keeps the two spelled alike.
    std::string name = "allow-";
    for (char c : command) {
        name.push_back(c == '_' ? '-' : c);
    }
    return name;
}

// The identifier is given apart from the commands because the two may differ: "allow-ask" admits
// the command "message".
Permission allow(std::string identifier, std::initializer_list<const char*> commands) {
    Permission p;
    p.identifier = std::move(identifier);
    p.commands_allow.assign(commands.begin(), commands.end());
    return p;
}

void add(PermissionManifest& m, Permission p) {
    // The key is a copy, since the permission is moved into the map as the value and keeps its own
    // identifier. A second permission with the same identifier replaces the first.
    std::string id = p.identifier;
    m.permissions.insert_or_assign(std::move(id), std::move(p));
}

// A core module: one "allow-" permission per command, all of them in the default set.
PermissionManifest core_module(std::initializer_list<const char*> default_commands) {
    // Each command goes into both the default set and the permissions: "emit_to" gives the name
    // "allow-emit-to" and a permission for the command "emit_to". A command that pages should not
    // get by default must therefore be added after this call.
    PermissionManifest m;
    for (const char* command : default_commands) {
        m.default_set.push_back(allow_name(command));
        add(m, allow(allow_name(command), {command}));
    }
    return m;
}

// A plug-in: the listed permissions, and the default set naming them.
PermissionManifest plugin(std::initializer_list<std::string_view> default_set,
                          std::vector<Permission> permissions) {
    // The two lists are given separately and not compared here, so a name in the default set must
    // be spelled exactly as the identifier of its permission.
    PermissionManifest m;
    m.default_set.assign(default_set.begin(), default_set.end());
    for (Permission& p : permissions) {
        add(m, std::move(p));
    }
    return m;
}

// One scope entry, an object with the single key "url": {"url": "tel:*"}.
json::Json url(const char* pattern) {
    return json::Json{{"url", pattern}};
}

}  // namespace

// The transparent comparison lets a caller look up a manifest by a string view without making a
// string. The map is built anew on each call.
std::map<std::string, PermissionManifest, std::less<>> standard_manifests() {
    std::map<std::string, PermissionManifest, std::less<>> m;
    // This manifest has no permissions of its own; its default set names the default sets of the
    // nine modules filled in below. A new core module has to be listed here too before
    // "core:default" includes it.
    m["core"].default_set = {"core:path:default",      "core:event:default", "core:window:default",
                             "core:webview:default",   "core:app:default",   "core:image:default",
                             "core:resources:default", "core:menu:default",  "core:tray:default"};
    m["core:app"] =
        core_module({"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                     "supports_multiple_windows", "toolkit_version", "version"});
    m["core:event"] = core_module({"emit", "emit_to", "listen", "unlisten"});
    // Short names such as "new" or "set_icon" occur in several modules without clashing, as each
    // module has its own manifest and its name is part of the full permission name.
    m["core:image"] = core_module({"from_bytes", "from_path", "new", "rgba", "size"});
    m["core:menu"] = core_module({"append",
                                  "create_default",
                                  "get",
                                  "insert",
                                  "is_checked",
                                  "is_enabled",
                                  "items",
                                  "new",
                                  "popup",
                                  "prepend",
                                  "remove",
                                  "remove_at",
                                  "set_accelerator",
                                  "set_as_app_menu",
                                  "set_as_help_menu_for_nsapp",
                                  "set_as_window_menu",
                                  "set_as_windows_menu_for_nsapp",
                                  "set_checked",
                                  "set_enabled",
                                  "set_icon",
                                  "set_text",
                                  "text"});
    m["core:path"] = core_module({"basename", "dirname", "extname", "is_absolute", "join",
                                  "normalize", "resolve", "resolve_directory"});
    m["core:resources"] = core_module({"close"});
    m["core:tray"] =
        core_module({"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                     "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                     "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    m["core:webview"] = core_module(
        {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    // Apart from internal_toggle_maximize, these commands ask about windows and monitors. Adding a
    // command here gives it to every window that holds "core:default", the help window included.
    m["core:window"] = core_module(
        {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
         "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
         "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
         "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
         "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
         "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
         "scale_factor",       "scene_identifier",   "theme",           "title"});
    // The window commands outside the default set that a page needs for its own window.
    for (const char* command :
         {"center", "close", "set_focus", "set_position", "set_size", "set_title", "show"}) {
        // Adding to the permissions alone leaves the default set as it is, so a window gets these
        // commands only where a grant set names them. The set for the application windows names
        // all seven; the help window's set names none.
        add(m["core:window"], allow(allow_name(command), {command}));
    }

    // Asking, confirming and showing a message are three permissions for the one command
    // "message", so granting any of them admits that command. Opening and saving each have their
    // own.
    m["dialog"] =
        plugin({"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"},
               {allow("allow-ask", {"message"}), allow("allow-confirm", {"message"}),
                allow("allow-message", {"message"}), allow("allow-open", {"open"}),
                allow("allow-save", {"save"})});
    // Built by hand because allow() fills in commands only, while this permission carries a scope
    // and no command: mail, telephone and web addresses.
    Permission default_urls;
    default_urls.identifier = "allow-default-urls";
    default_urls.scope_allow =
        std::vector<json::Json>{url("mailto:*"), url("tel:*"), url("http://*"), url("https://*")};
    // The default set joins the command that opens an address with the scope entries for it.
    // Naming "allow-open-url" alone in a grant set would bring the command without these address
    // patterns.
    m["opener"] = plugin(
        {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"},
        {allow("allow-open-url", {"open_url"}),
         allow("allow-reveal-item-in-dir", {"reveal_item_in_dir"}), std::move(default_urls)});
    m["notification"] =
        plugin({"allow-is-permission-granted", "allow-request-permission", "allow-notify"},
               {allow("allow-is-permission-granted", {"is_permission_granted"}),
                allow("allow-request-permission", {"request_permission"}),
                allow("allow-notify", {"notify"})});
    // The names carry hyphens and the commands underscores, and since allow() converts nothing,
    // both forms are written out here.
    m["updater"] = plugin({"allow-check", "allow-download-and-install"},
                          {allow("allow-check", {"check"}),
                           allow("allow-download-and-install", {"download_and_install"})});
    m["autostart"] = plugin({"allow-enable", "allow-disable", "allow-is-enabled"},
                            {allow("allow-enable", {"enable"}), allow("allow-disable", {"disable"}),
                             allow("allow-is-enabled", {"is_enabled"})});
    return m;
}

// Each set has a name, the windows it applies to and the permissions they get. A permission is
// written as the manifest's key, a colon and the identifier; as keys contain colons themselves,
// "core:window:allow-center" is "allow-center" in "core:window". The current-monitor,
// outer-position and outer-size entries are also in the window module's default set, which
// "core:default" already names. A new window needs its label in one of these sets, and the help
// window is kept to the core defaults, without moving, resizing or closing.
std::vector<GrantSet> app_grant_sets() {
    return {
        GrantSet{"app-windows",
                 {"pair", "settings", "wizard"},
                 {"core:default", "opener:default", "dialog:allow-message", "dialog:allow-open",
                  "core:window:allow-center", "core:window:allow-close",
                  "core:window:allow-set-focus", "core:window:allow-set-position",
                  "core:window:allow-set-size", "core:window:allow-set-title",
                  "core:window:allow-show", "core:window:allow-current-monitor",
                  "core:window:allow-outer-position", "core:window:allow-outer-size"}},
        GrantSet{"help-window", {"help"}, {"core:default"}},
    };
}

}  // namespace marvolin::desktop::config
