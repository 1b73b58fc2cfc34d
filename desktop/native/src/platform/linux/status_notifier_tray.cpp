/*
 * Puts a tray icon on the session bus as a StatusNotifierItem, with a D-Bus menu beside it.
 * build_status_notifier_item builds the menu, then hands the bus connection and the menu server to
 * an Item, which exports its object and watches for the tray host's watcher. When a watcher
 * appears the item registers with it, and the outcome reaches the caller through on_registered.
 * Clicks and activation tokens come in through on_call and menu choices through on_item_activated,
 * while the host reads the current picture and tooltip through on_get after a change signal.
 */
#include "platform/linux/status_notifier_tray.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string>

#include "log_targets.hpp"
#include "platform/window_host.hpp"
#include "support/log.hpp"

namespace marvolin::desktop::platform::linux_os {

namespace {

// Registration passes just a bus name, so hosts look for the item at this path by convention; at
// another path they would not find it.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A watcher that does not answer within this time counts as a refusal, through the error branch of
// on_register_reply.
constexpr int kRegisterTimeoutMs = 5000;

// The contract with the host: GLib turns away methods and properties not declared here before they
// reach on_call or on_get, so a property added here needs a branch in on_get too.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The picture as the item carries it: ARGB32 in network byte order.
GVariant* pixmap_variant(const TrayImage& image) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    if (!image.rgba.empty()) {
        // The source bytes run R, G, B, A and the item wants A first: a pixel 10, 20, 30, 255
        // becomes 255, 10, 20, 30. The bytes are placed one by one, so the machine's own byte
        // order plays no part.
        std::string argb(image.rgba.size(), '\0');
        for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
            argb[i] = static_cast<char>(image.rgba[i + 3]);
            argb[i + 1] = static_cast<char>(image.rgba[i]);
            argb[i + 2] = static_cast<char>(image.rgba[i + 1]);
            argb[i + 3] = static_cast<char>(image.rgba[i + 2]);
        }
        // GLib copies the bytes, so argb may go out of scope. An image without bytes skips this
        // and yields an empty array, which the ToolTip property uses.
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(image.width),
                              static_cast<gint32>(image.height), bytes);
    }
    return g_variant_builder_end(&pixmaps);
}

class Item final : public TrayIcon, public std::enable_shared_from_this<Item> {
public:
    // Takes over the caller's reference to BUS, which the destructor releases. The picture and
    // tooltip get members of their own because they change later, while the spec keeps its first
    // values.
    Item(TraySpec spec, GDBusConnection* bus, std::function<void(bool)> on_registered)
        : spec_(std::move(spec)), bus_(bus), on_registered_(std::move(on_registered)) {
        image_ = spec_.image;
        tooltip_ = spec_.tooltip;
    }
    ~Item() override {
        // The pending call and the watch carry this object's raw pointer, so they are ended before
        // the rest is taken down. Each id is 0 until its step has succeeded, which lets a
        // half-exported item be destroyed.
        cancel_registering();
        if (watch_ != 0) {
            g_bus_unwatch_name(watch_);
        }
        if (registration_ != 0) {
            g_dbus_connection_unregister_object(bus_, registration_);
        }
        if (owner_ != 0) {
            g_bus_unown_name(owner_);
        }
        if (menu_server_ != nullptr) {
            g_object_unref(menu_server_);
        }
        g_object_unref(bus_);
    }

    Result<void, std::string> export_item(DbusmenuServer* menu) {
        // Owned from here on, also when a later step fails, so the caller must not release the
        // menu server.
        menu_server_ = menu;
        GError* error = nullptr;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (info == nullptr) {
            return take(error);
        }
        // The null slot is the property setter: the interface declares read-only properties.
        static const GDBusInterfaceVTable vtable = {&Item::on_call, &Item::on_get, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_, kItemPath, info->interfaces[0],
                                                          &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(info);
        if (registration_ == 0) {
            return take(error);
        }
        // The process id keeps the name apart from other programs' items: process 4242 asks for
        // org.kde.StatusNotifierItem-4242-1. The object is exported before the watch begins, so a
        // watcher that is told the name finds it ready.
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
        owner_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                              nullptr, nullptr, nullptr, nullptr);
        // A tray host may start after us (a panel slower than an autostart) or restart: each
        // new owner of the watcher's name gets the item.
        watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &Item::on_watcher_appeared,
                                                &Item::on_watcher_vanished, this, nullptr);
        return {};
    }

    void set_tooltip(std::string_view text) override {
        if (tooltip_ == text) {
            return;
        }
        // Stored before the signal goes out: the signal carries no text, and a host answers it by
        // reading ToolTip through on_get. Equal text returns early and spares the host that round
        // trip.
        tooltip_ = std::string(text);
        emit("NewToolTip");
    }
    void set_image(const TrayImage& image) override {
        if (image_ == image) {
            return;
        }
        image_ = image;
        emit("NewIcon");
    }

private:
    static Result<void, std::string> take(GError* error) {
        std::string text = error->message;
        g_error_free(error);
        return fail(std::move(text));
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<Item*>(data)->register_with_watcher();
    }
    // Also runs at the start if no watcher is on the bus, so the caller hears false even though no
    // registration was tried.
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Item*>(data);
        self->cancel_registering();
        log::info(log_target::shell,
                  "no StatusNotifierWatcher on the session bus; the tray icon registers once one "
                  "appears");
        self->set_registered(false);
    }

    void register_with_watcher() {
        // The watcher's name can get a new owner while an earlier request is still pending; just
        // the latest request may report an outcome.
        cancel_registering();
        registering_ = g_cancellable_new();
        g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, registering_,
                               &Item::on_register_reply, this);
    }

    static void on_register_reply(GObject* bus, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        // Cancelled: the item is gone or has asked again; either way this answer is not wanted.
        if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;
        }
        // DATA must not be touched before this point: a cancelled call can be answered after the
        // item is destroyed, and clearing registering_ on its behalf would drop the newer request.
        auto* self = static_cast<Item*>(data);
        g_clear_object(&self->registering_);
        if (reply == nullptr) {
            log::warn(log_target::shell, "the StatusNotifierWatcher refused the tray icon",
                      {log::display("error", error->message)});
            g_error_free(error);
            // No retry follows here; the next attempt comes when the watcher's name gets a new
            // owner.
            self->set_registered(false);
            return;
        }
        g_variant_unref(reply);
        log::info(log_target::shell, "tray icon registered with the StatusNotifierWatcher");
        self->set_registered(true);
    }

    void cancel_registering() {
        if (registering_ != nullptr) {
            g_cancellable_cancel(registering_);
            g_clear_object(&registering_);
        }
    }

    void set_registered(bool registered) {
        if (on_registered_) {
            on_registered_(registered);
        }
    }

    // The null destination broadcasts. The null parameters suit NewIcon and NewToolTip, which have
    // no arguments; NewStatus would need its string.
    void emit(const char* signal) {
        g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr,
                                      nullptr);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Item*>(data);
        if (g_strcmp0(method, "ProvideXdgActivationToken") == 0) {
            // The host's token for the activation it sends next: Wayland raises a window only
            // with one.
            const gchar* token = nullptr;
            g_variant_get(parameters, "(&s)", &token);
            if (is_activation_token(token) && self->spec_.on_activation_token) {
                self->spec_.on_activation_token(token);
            }
        }
        // Every declared method gets an empty reply, also those otherwise ignored such as Scroll,
        // since a caller left without one would wait for its timeout. It goes out before the click
        // handler runs, so slow work there does not hold up the host.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (g_strcmp0(method, "Activate") == 0 && self->spec_.on_event) {
            // The item's activation is the left button's release.
            self->spec_.on_event(TrayEvent{TrayEvent::Kind::click, TrayButton::left, true});
        }
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* property, GError**, gpointer data) {
        auto* self = static_cast<Item*>(data);
        const std::string p = property;
        if (p == "Category") {
            return g_variant_new_string("ApplicationStatus");
        }
        if (p == "Id") {
            return g_variant_new_string(self->spec_.id.c_str());
        }
        if (p == "Title") {
            return g_variant_new_string("Marvolin");
        }
        if (p == "Status") {
            return g_variant_new_string("Active");
        }
        if (p == "IconName") {
            return g_variant_new_string("");
        }
        if (p == "IconPixmap") {
            return pixmap_variant(self->image_);
        }
        if (p == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant({}), self->tooltip_.c_str(),
                                 "");
        }
        // False tells the host that a left click should come as Activate instead of opening the
        // menu.
        if (p == "ItemIsMenu") {
            return g_variant_new_boolean(FALSE);
        }
        // Must be the path given to dbusmenu_server_new, or the host finds no menu.
        if (p == "Menu") {
            return g_variant_new_object_path(kMenuPath);
        }
        // Each property declared in kIntrospection has a branch above, so one that lands here was
        // declared without being given a value.
        return nullptr;
    }

    TraySpec spec_;
    GDBusConnection* bus_;
    DbusmenuServer* menu_server_ = nullptr;
    std::function<void(bool)> on_registered_;
    guint registration_ = 0;
    guint owner_ = 0;
    guint watch_ = 0;
    GCancellable* registering_ = nullptr;  // the registration under way, if any
    std::string name_;
    TrayImage image_;
    std::string tooltip_;
};

class MenuEntry final : public TrayMenuItem {
public:
    // Holds its own reference, so the label can be set for as long as the caller keeps this
    // object.
    explicit MenuEntry(DbusmenuMenuitem* item) : item_(DBUSMENU_MENUITEM(g_object_ref(item))) {}
    ~MenuEntry() override { g_object_unref(item_); }
    void set_text(std::string_view text) override {
        dbusmenu_menuitem_property_set(item_, DBUSMENU_MENUITEM_PROP_LABEL,
                                       std::string(text).c_str());
    }

private:
    DbusmenuMenuitem* item_;
};

// The menu's owner: the handler and the entries live as long as the icon.
struct MenuHandler {
    std::function<void(std::string_view)> on_menu;
};

void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* handler = static_cast<MenuHandler*>(data);
    // The id was attached when the menu was built; separators get neither an id nor this handler.
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "marvolin-id"));
    if (id != nullptr && handler->on_menu) {
        handler->on_menu(id);
    }
}

}  // namespace

Result<TrayHandles, std::string> build_status_notifier_item(
    TraySpec spec, std::function<void(bool registered)> on_registered) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string text = error->message;
        g_error_free(error);
        return fail(std::move(text));
    }
    auto* handler = new MenuHandler{spec.on_menu};  // lives as long as the process
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    std::shared_ptr<TrayMenuItem> status_item;
    for (const auto& entry : spec.menu) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (entry.separator()) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED,
                                                entry.enabled);
            // The menu item owns this copy of the id and frees it at its own end, so the id does
            // not depend on SPEC, which is moved away below.
            g_object_set_data_full(G_OBJECT(item), "marvolin-id", g_strdup(entry.id.c_str()),
                                   g_free);
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(on_item_activated), handler);
            if (entry.id == spec.status_entry_id) {
                status_item = std::make_shared<MenuEntry>(item);
            }
        }
        dbusmenu_menuitem_child_append(root, item);
        g_object_unref(item);
    }
    DbusmenuServer* server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(server, root);
    g_object_unref(root);
    // SPEC is moved from here, so the loop over its menu has to come first. The item now owns the
    // bus reference, and through export_item the server too: a failed return below releases both
    // in its destructor.
    auto item = std::make_shared<Item>(std::move(spec), bus, std::move(on_registered));
    if (auto exported = item->export_item(server); !exported) {
        return fail(exported.error());
    }
    // The status entry is required because its handle is returned for later text changes. A spec
    // whose status_entry_id matches no ordinary entry fails here, and the item just exported is
    // withdrawn as it is destroyed.
    if (!status_item) {
        return fail(std::string("the tray menu has no status entry"));
    }
    return TrayHandles{item, status_item};
}

}  // namespace marvolin::desktop::platform::linux_os
