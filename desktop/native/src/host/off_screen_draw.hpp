// Drawing a window's page before the window maps. Mapped before its view has drawn, a window
// shows what lies beneath it (without a compositing window manager), then blank, until the
// engine's first frame arrives: about half a second while a page loads. The engine draws only
// a view it counts as shown, so the view alone is mapped inside its window, which keeps it
// off screen until the window itself maps. Main thread only.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace marvolin::desktop::host {

// Has VIEW, inside WINDOW not mapped yet, draw its loaded page, and calls DRAWN once a frame
// is drawn, or once the page cannot tell (no page, an ended web process). DRAWN is never
// called after CANCELLABLE is cancelled.
void draw_off_screen(GtkWindow* window, WebKitWebView* view, GCancellable* cancellable,
                     std::function<void()> drawn);

// Ends the drawing of a window that stays hidden after all.
void stop_drawing_off_screen(GtkWindow* window, WebKitWebView* view);

}  // namespace marvolin::desktop::host
