#include "host/off_screen_draw.hpp"

#include <gdk/gdkx.h>

#include <memory>
#include <utility>

#include "host/gobject_ptr.hpp"

namespace marvolin::desktop::host {

namespace {

// Settles once the engine has drawn the page's next frame: the frame is painted in the same
// turn as the animation callbacks, and a timer set there runs after it, so its answer comes
// behind the frame. It answers with the colour behind the content: the root element's, else
// the body's (as the page's canvas takes it), as [r, g, b], or null while both are transparent.
constexpr const char* kNextFrameScript = R"(
return new Promise(done => requestAnimationFrame(() => setTimeout(() => {
  const rgba = (e) => (e ? getComputedStyle(e).backgroundColor.match(/[\d.]+/g) || [] : [])
    .map(Number);
  const opaque = (c) => c.length >= 3 && (c.length < 4 || c[3] > 0);
  const root = rgba(document.documentElement);
  const body = rgba(document.body);
  const colour = opaque(root) ? root : opaque(body) ? body : null;
  done(colour ? colour.slice(0, 3).map(Math.round) : null);
})));
)";
// Apart from the page's own scripts, which cannot change what it calls.
constexpr const char* kHostWorld = "marvolin-host";

struct FrameWait {
    GObjectPtr<GCancellable> cancellable;
    std::function<void(DrawAnswer)> drawn;
};

std::optional<Rgb> colour_of(JSCValue* value) {
    if (!value || !jsc_value_is_array(value)) {
        return std::nullopt;
    }
    std::uint8_t parts[3] = {};
    for (guint i = 0; i < 3; ++i) {
        GObjectPtr<JSCValue> part(jsc_value_object_get_property_at_index(value, i));
        if (!part || !jsc_value_is_number(part.get())) {
            return std::nullopt;
        }
        parts[i] = static_cast<std::uint8_t>(std::clamp(jsc_value_to_int32(part.get()), 0, 255));
    }
    return Rgb{parts[0], parts[1], parts[2]};
}

void on_answer(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FrameWait> wait(static_cast<FrameWait*>(data));
    GError* error = nullptr;
    GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, &error));
    if (error) {
        g_error_free(error);
    }
    if (!g_cancellable_is_cancelled(wait->cancellable.get())) {
        wait->drawn(DrawAnswer{error == nullptr, colour_of(value.get())});
    }
}

// The pixel value of COLOUR in VISUAL, opaque.
unsigned long pixel_of(GdkVisual* visual, Rgb colour) {
    unsigned long pixel = 0;
    unsigned long used = 0;
    auto add = [&](void (*details)(GdkVisual*, guint32*, gint*, gint*), std::uint8_t value) {
        guint32 mask = 0;
        gint shift = 0;
        gint precision = 0;
        details(visual, &mask, &shift, &precision);
        if (precision > 0 && precision <= 8) {
            pixel |= (static_cast<unsigned long>(value >> (8 - precision)) << shift) & mask;
        }
        used |= mask;
    };
    add(gdk_visual_get_red_pixel_details, colour.red);
    add(gdk_visual_get_green_pixel_details, colour.green);
    add(gdk_visual_get_blue_pixel_details, colour.blue);
    // A visual with alpha (depth 32) keeps it in the bits no colour uses.
    const int depth = gdk_visual_get_depth(visual);
    if (depth > 24 && depth < 64) {
        pixel |= ((1UL << depth) - 1) & ~used;
    }
    return pixel;
}

}  // namespace

void draw_off_screen(GtkWindow* window, WebKitWebView* view, GCancellable* cancellable,
                     std::function<void(DrawAnswer)> drawn) {
    GtkWidget* widget = GTK_WIDGET(view);
    if (!gtk_widget_get_mapped(GTK_WIDGET(window)) && !gtk_widget_get_mapped(widget)) {
        gtk_widget_map(widget);
    }
    auto* wait = new FrameWait{GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable))),
                               std::move(drawn)};
    webkit_web_view_call_async_javascript_function(view, kNextFrameScript, -1, nullptr, kHostWorld,
                                                   nullptr, cancellable, on_answer, wait);
}

void stop_drawing_off_screen(GtkWindow* window, WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    if (!gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_widget_get_mapped(widget)) {
        gtk_widget_unmap(widget);
    }
}

void fill_before_first_paint(GtkWindow* window, Rgb colour) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) {
        return;
    }
    // The server fills a mapped window with its background at once; GTK leaves it empty.
    XSetWindowBackground(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window),
                         pixel_of(gdk_window_get_visual(gdk_window), colour));
}

}  // namespace marvolin::desktop::host
