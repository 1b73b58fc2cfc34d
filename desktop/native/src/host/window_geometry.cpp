// Where a window is and may go, for the page's window commands. Pages get physical pixels
// (logical ones times the monitor's scale factor); GTK works in logical ones.
#include "host/window_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace marvolin::desktop::host {

namespace {

// Physical pixels: logical ones times the monitor's scale factor.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

json::Json position_json(int x, int y) {
    return json::Json{{"x", x}, {"y", y}};
}

json::Json size_json(int width, int height) {
    return json::Json{{"width", width}, {"height", height}};
}

GdkMonitor* monitor_of(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window)) {
            return monitor;
        }
    }
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    return primary ? primary : gdk_display_get_monitor(display, 0);
}

Rect scaled(const GdkRectangle& r, int scale) {
    return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

std::optional<int> number_arg(const json::Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(it->get<double>()));
}

// The window's outer rectangle (frame included), in logical pixels. A window not shown yet
// reports where it will appear: its content size, centred on its monitor's work area when it
// is to be centred.
GdkRectangle outer_rect(const Window& w) {
    GtkWidget* widget = GTK_WIDGET(w.window);
    GdkRectangle rect{};
    if (gtk_widget_get_mapped(widget)) {
        gdk_window_get_frame_extents(gtk_widget_get_window(widget), &rect);
        return rect;
    }
    rect.width = static_cast<int>(w.inner_size.width);
    rect.height = static_cast<int>(w.inner_size.height);
    if (w.centre_pending) {
        GdkRectangle area{};
        if (GdkMonitor* monitor = monitor_of(w.window)) {
            gdk_monitor_get_workarea(monitor, &area);
        }
        rect.x = area.x + (area.width - rect.width) / 2;
        rect.y = area.y + (area.height - rect.height) / 2;
    } else {
        gtk_window_get_position(w.window, &rect.x, &rect.y);
    }
    return rect;
}

int scale_of(const Window& w) {
    GdkMonitor* monitor = monitor_of(w.window);
    return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

BridgeReply monitor_json(const Window& w) {
    GdkMonitor* monitor = monitor_of(w.window);
    if (!monitor) {
        return json::Json(nullptr);
    }
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    auto g = scaled(geometry, scale);
    auto a = scaled(work, scale);
    const char* model = gdk_monitor_get_model(monitor);
    return json::Json{
        {"name", model ? json::Json(model) : json::Json(nullptr)},
        {"position", position_json(g.x, g.y)},
        {"size", size_json(g.width, g.height)},
        {"workArea",
         {{"position", position_json(a.x, a.y)}, {"size", size_json(a.width, a.height)}}},
        {"scaleFactor", scale}};
}

void centre(Window& w) {
    if (!gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
        gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
        w.centre_pending = true;
        return;
    }
    GdkRectangle area{};
    if (GdkMonitor* monitor = monitor_of(w.window)) {
        gdk_monitor_get_workarea(monitor, &area);
    }
    auto outer = outer_rect(w);
    gtk_window_move(w.window, area.x + (area.width - outer.width) / 2,
                    area.y + (area.height - outer.height) / 2);
}

}  // namespace

void lay_out_hidden(Window& window) {
    if (gtk_widget_get_mapped(GTK_WIDGET(window.window))) {
        return;
    }
    GtkWidget* widget = GTK_WIDGET(window.window);
    gtk_widget_realize(widget);
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(widget, &minimum, nullptr);
    const int width = static_cast<int>(window.inner_size.width);
    const int height = static_cast<int>(window.inner_size.height);
    GtkAllocation allocation{0, 0, std::max(width, minimum.width),
                             std::max(height, minimum.height)};
    gtk_widget_size_allocate(widget, &allocation);
    // A window that draws its own frame (title bar and shadow, as on Wayland) holds it inside
    // its allocation, while on screen the frame comes on top of the content size: grown by
    // the frame, the view is drawn off screen at the size it maps with, not smaller, which
    // would show as a band along two edges until the page is drawn again.
    GtkAllocation view{};
    gtk_widget_get_allocation(GTK_WIDGET(window.view), &view);
    const int frame_width = std::max(0, width - view.width);
    const int frame_height = std::max(0, height - view.height);
    if (frame_width > 0 || frame_height > 0) {
        allocation.width = std::max(width + frame_width, minimum.width);
        allocation.height = std::max(height + frame_height, minimum.height);
        gtk_widget_size_allocate(widget, &allocation);
    }
}

std::optional<BridgeReply> placement_command(Window& w, std::string_view command,
                                             const json::Json& args) {
    if (command == "set_size") {
        auto width = number_arg(args, "width");
        auto height = number_arg(args, "height");
        if (!width || !height || *width <= 0 || *height <= 0) {
            return fail(std::string("invalid size"));
        }
        w.inner_size = {static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)};
        gtk_window_resize(w.window, *width, *height);
        lay_out_hidden(w);
    } else if (command == "center") {
        centre(w);
    } else if (command == "current_monitor") {
        return monitor_json(w);
    } else if (command == "outer_position") {
        auto r = scaled(outer_rect(w), scale_of(w));
        return position_json(r.x, r.y);
    } else if (command == "outer_size") {
        auto r = scaled(outer_rect(w), scale_of(w));
        return size_json(r.width, r.height);
    } else if (command == "set_position") {
        auto x = number_arg(args, "x");
        auto y = number_arg(args, "y");
        if (!x || !y) {
            return fail(std::string("invalid position"));
        }
        int scale = scale_of(w);
        gtk_window_set_position(w.window, GTK_WIN_POS_NONE);
        w.centre_pending = false;
        gtk_window_move(w.window, *x / scale, *y / scale);
    } else {
        return std::nullopt;
    }
    return json::Json(nullptr);
}

}  // namespace marvolin::desktop::host
