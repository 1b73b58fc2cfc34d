#include "host/off_screen_draw.hpp"

#include <memory>
#include <utility>

#include "host/gobject_ptr.hpp"

namespace marvolin::desktop::host {

namespace {

// Settles once the engine has drawn the page's next frame: the frame is painted in the same
// turn as the animation callbacks, and a timer set there runs after it, so its answer comes
// behind the frame.
constexpr const char* kNextFrameScript =
    "return new Promise(done => requestAnimationFrame(() => setTimeout(done)));";
// Apart from the page's own scripts, which cannot change what it calls.
constexpr const char* kHostWorld = "marvolin-host";

struct FrameWait {
    GObjectPtr<GCancellable> cancellable;
    std::function<void()> drawn;
};

void on_answer(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FrameWait> wait(static_cast<FrameWait*>(data));
    GError* error = nullptr;
    GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, &error));
    if (error) {
        g_error_free(error);
    }
    // A failed script still ends the wait: the window shows as far as its page is drawn.
    if (!g_cancellable_is_cancelled(wait->cancellable.get())) {
        wait->drawn();
    }
}

}  // namespace

void draw_off_screen(GtkWindow* window, WebKitWebView* view, GCancellable* cancellable,
                     std::function<void()> drawn) {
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

}  // namespace marvolin::desktop::host
