// One window of the real host: its GTK window, its web view and what the host keeps for it.
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "host/gobject_ptr.hpp"
#include "host/window_show.hpp"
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
    std::string page_uri;         // the page it was built with
    // When it goes on screen (window_show.hpp), and how.
    std::unique_ptr<ShowSteps> show_steps;
    std::unique_ptr<WindowShow> show;
};

}  // namespace marvolin::desktop::host
