// One window of the real host: its GTK window, its web view and what the host keeps for it.
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "host/gobject_ptr.hpp"
#include "platform/window_host.hpp"

namespace marvolin::desktop::host {

class GtkHost;  // defined in gtk_window_host.cpp

struct Window {
    GtkHost* host = nullptr;
    std::string label;
    GtkWindow* window = nullptr;  // owned by GTK's toplevel list
    WebKitWebView* view = nullptr;
    GObjectPtr<WebKitUserContentManager> content;
    platform::LogicalSize inner_size;
    platform::NavigationFilter filter;
    std::vector<platform::WindowEventHandler> handlers;
    bool centre_pending = false;  // centred when first mapped
    // A window maps only once its view has drawn its page (off_screen_draw.hpp); a show asked
    // for before then waits here, and counts as visible.
    bool page_loaded = false;
    bool show_pending = false;
    bool focus_pending = false;
    GObjectPtr<GCancellable> frame_wait;  // while the view draws off screen
    guint show_bound = 0;                 // shows a pending window even if it never draws
};

}  // namespace marvolin::desktop::host
