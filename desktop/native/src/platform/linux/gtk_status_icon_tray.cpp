// GtkStatusIcon is deprecated in GTK 3 and X11 only; this file alone builds with the
// deprecation warnings off.
#include "platform/linux/gtk_status_icon_tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "log_targets.hpp"
#include "platform/linux/status_notifier_tray.hpp"
#include "support/log.hpp"

namespace marvolin::desktop::platform::linux_os {

namespace {

// Returns a pixbuf the caller must unref. g_bytes_new copies the pixels and the pixbuf keeps its
// own reference to that copy, so the image may go away afterwards. Rows are packed with no
// padding: one of 16 pixels takes 64 bytes.
GdkPixbuf* pixbuf(const TrayImage& image) {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* out = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return out;
}

// The user data shared by the signal handlers of the icon and of its menu entries.
struct Handlers {
    std::function<void(std::string_view)> on_menu;
    std::function<void(const TrayEvent&)> on_event;
};

// Takes over the caller's reference to the icon and gives it up on destruction.
class StatusIcon final : public TrayIcon {
public:
    explicit StatusIcon(GtkStatusIcon* icon) : icon_(icon) {}
    ~StatusIcon() override { g_object_unref(icon_); }
    void set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }
    void set_tooltip(std::string_view text) override {
        gtk_status_icon_set_tooltip_text(icon_, std::string(text).c_str());
    }
    void set_image(const TrayImage& image) override {
        GdkPixbuf* p = pixbuf(image);
        gtk_status_icon_set_from_pixbuf(icon_, p);
        // The status icon holds its own reference to the pixbuf by now.
        g_object_unref(p);
    }

private:
    GtkStatusIcon* icon_;
};

class MenuLabel final : public TrayMenuItem {
public:
    // The item is still floating here. This adds a second reference, and the later append to the
    // menu sinks the floating one, so the menu and this object each own one.
    explicit MenuLabel(GtkWidget* item) : item_(GTK_MENU_ITEM(g_object_ref(item))) {}
    ~MenuLabel() override { g_object_unref(item_); }
    void set_text(std::string_view text) override {
        gtk_menu_item_set_label(item_, std::string(text).c_str());
    }

private:
    GtkMenuItem* item_;
};

// Serves presses as well as releases, told apart by the event type. A left press gives a click
// with released false, its release a click with released true, and the second press of a double
// click also gives a double_click. Buttons other than 1 and 3 count as middle.
gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* h = static_cast<Handlers*>(data);
    TrayEvent e;
    e.button = event->button == 1   ? TrayButton::left
               : event->button == 3 ? TrayButton::right
                                    : TrayButton::middle;
    e.kind = TrayEvent::Kind::click;
    e.released = event->type == GDK_BUTTON_RELEASE;
    if (event->type == GDK_2BUTTON_PRESS) {
        e.kind = TrayEvent::Kind::double_click;
    }
    h->on_event(e);
    // FALSE lets GTK go on with the event; its popup-menu signal comes from that further handling.
    return FALSE;
}

void on_popup(GtkStatusIcon*, guint, guint, gpointer menu) {
    // Without a trigger event GTK uses the one being handled now.
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

// Each change goes to every tray the program shows in.
class EveryIcon final : public TrayIcon {
public:
    explicit EveryIcon(std::vector<std::shared_ptr<TrayIcon>> icons) : icons_(std::move(icons)) {}
    void set_tooltip(std::string_view text) override {
        for (const auto& icon : icons_) {
            icon->set_tooltip(text);
        }
    }
    void set_image(const TrayImage& image) override {
        for (const auto& icon : icons_) {
            icon->set_image(image);
        }
    }

private:
    std::vector<std::shared_ptr<TrayIcon>> icons_;
};

// The two trays have separate menus, so a new status text has to be set in both.
class EveryMenuItem final : public TrayMenuItem {
public:
    explicit EveryMenuItem(std::vector<std::shared_ptr<TrayMenuItem>> items)
        : items_(std::move(items)) {}
    void set_text(std::string_view text) override {
        for (const auto& item : items_) {
            item->set_text(text);
        }
    }

private:
    std::vector<std::shared_ptr<TrayMenuItem>> items_;
};

struct StatusIconTray {
    // Kept as the concrete type because the factory needs set_visible, which StatusIcon adds to
    // TrayIcon.
    std::shared_ptr<StatusIcon> icon;
    std::shared_ptr<TrayMenuItem> status_item;
};

// The icon is built hidden: whether it shows is the caller's choice.
Result<StatusIconTray, std::string> build_status_icon(const TraySpec& spec) {
    auto* handlers = new Handlers{spec.on_menu, spec.on_event};  // as long as the process
    GtkWidget* menu = gtk_menu_new();
    // No parent widget takes this menu, so the floating reference becomes one held here; on_popup
    // gets the menu as its data.
    g_object_ref_sink(menu);
    std::shared_ptr<TrayMenuItem> status_item;
    for (const auto& entry : spec.menu) {
        GtkWidget* item = entry.separator() ? gtk_separator_menu_item_new()
                                            : gtk_menu_item_new_with_label(entry.text.c_str());
        if (!entry.separator()) {
            gtk_widget_set_sensitive(item, entry.enabled);
            // The item keeps its own copy of the id, freed with it, because an entry may be
            // activated long after the spec is gone.
            g_object_set_data_full(G_OBJECT(item), "marvolin-id", g_strdup(entry.id.c_str()),
                                   g_free);
            // A lambda turned into a plain function pointer can capture nothing, so the id comes
            // from the item and the callbacks from the user data.
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer d) {
                                 static_cast<Handlers*>(d)->on_menu(static_cast<const char*>(
                                     g_object_get_data(G_OBJECT(i), "marvolin-id")));
                             }),
                             handlers);
            if (entry.id == spec.status_entry_id) {
                status_item = std::make_shared<MenuLabel>(item);
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // New widgets start hidden. This shows the entries; the menu itself opens only in on_popup.
    gtk_widget_show_all(menu);
    GtkStatusIcon* raw = gtk_status_icon_new();
    gtk_status_icon_set_visible(raw, FALSE);
    auto icon = std::make_shared<StatusIcon>(raw);
    icon->set_image(spec.image);
    icon->set_tooltip(spec.tooltip);
    gtk_status_icon_set_title(raw, "Marvolin");
    g_signal_connect(raw, "button-release-event", G_CALLBACK(on_button_release), handlers);
    g_signal_connect(raw, "button-press-event", G_CALLBACK(on_button_release), handlers);
    g_signal_connect(raw, "popup-menu", G_CALLBACK(on_popup), menu);
    // A result that succeeds has a status item, so EveryMenuItem can call it without a null check.
    if (!status_item) {
        return fail(std::string("the tray menu has no status entry"));
    }
    return StatusIconTray{icon, status_item};
}

class LinuxTrayFactory final : public TrayFactory {
public:
    Result<TrayHandles, std::string> build(TraySpec spec) override {
        GdkDisplay* display = gdk_display_get_default();
        // GtkStatusIcon needs X11. On another display, such as Wayland, or with none, the
        // StatusNotifierItem is the whole tray, and its failure is the failure of the build.
        if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
            return build_status_notifier_item(std::move(spec), nullptr);
        }
        // Has to come before the StatusNotifierItem is built, since that call moves the spec away.
        auto embedded = build_status_icon(spec);
        if (!embedded) {
            return fail(std::move(embedded.error()));
        }
        // Shown only while no watcher has the item, so that a desktop with both kinds of
        // tray shows one icon, not two.
        std::weak_ptr<StatusIcon> fallback = embedded->icon;
        // The weak pointer keeps the callback from holding the icon alive; once the tray handles
        // are gone, a change of registration does nothing.
        auto item = build_status_notifier_item(std::move(spec), [fallback](bool registered) {
            if (auto icon = fallback.lock()) {
                icon->set_visible(!registered);
            }
        });
        if (!item) {
            log::info(log_target::shell, "no StatusNotifierItem, the X11 tray icon alone",
                      {log::display("error", item.error())});
            // With no item there is no registration callback to show the icon, which was built
            // hidden.
            embedded->icon->set_visible(true);
            return TrayHandles{embedded->icon, embedded->status_item};
        }
        return TrayHandles{
            std::make_shared<EveryIcon>(
                std::vector<std::shared_ptr<TrayIcon>>{item->icon, embedded->icon}),
            std::make_shared<EveryMenuItem>(std::vector<std::shared_ptr<TrayMenuItem>>{
                item->status_item, embedded->status_item})};
    }
};

}  // namespace

std::shared_ptr<TrayFactory> make_linux_tray_factory() {
    return std::make_shared<LinuxTrayFactory>();
}

}  // namespace marvolin::desktop::platform::linux_os
