// The least a WebKitGTK window costs: N windows titled "WebKit floor 1".."WebKit floor N", each
// a web view showing a few lines of HTML, all in one web process, with the web context settings
// the program's host uses (ephemeral data, document-viewer caches, no GPU compositing).
// bench/desktop_windows.sh measures it beside the program; it runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char* page =
    "<!doctype html><html><body><h1>Floor</h1><p>A few lines of text "
    "in a window of its own.</p></body></html>";

WebKitWebView* new_view(WebKitWebContext* context, WebKitWebView* first) {
    GtkWidget* widget = first != nullptr ? webkit_web_view_new_with_related_view(first)
                                         : webkit_web_view_new_with_context(context);
    auto* view = WEBKIT_WEB_VIEW(widget);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return view;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int windows = argc > 1 ? std::atoi(argv[1]) : 1;
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitWebView* first = nullptr;
    for (int i = 1; i <= windows; ++i) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), ("WebKit floor " + std::to_string(i)).c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        WebKitWebView* view = new_view(context, first);
        first = first != nullptr ? first : view;
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        webkit_web_view_load_html(view, page, nullptr);
        gtk_widget_show_all(window);
    }
    gtk_main();
    return 0;
}
