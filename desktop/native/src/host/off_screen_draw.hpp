// Drawing a window's page before the window maps. Mapped before its view has drawn, a window
// shows what lies beneath it (without a compositing window manager), then blank, until the
// engine's first frame arrives: about half a second while a page loads. The engine draws only
// a view it counts as shown, so the view alone is mapped inside its window, which keeps it
// off screen until the window itself maps. Main thread only.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace marvolin::desktop::host {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// How the page answered a draw: whether it did, and the colour behind its content.
struct DrawAnswer {
    bool answered = false;
    std::optional<Rgb> background;  // none while the page's is transparent
};

// Has VIEW, inside WINDOW not mapped yet, draw its loaded page, and calls DRAWN once a frame
// is drawn, or once the page cannot tell (a failed script, an ended web process). DRAWN is
// never called after CANCELLABLE is cancelled.
void draw_off_screen(GtkWindow* window, WebKitWebView* view, GCancellable* cancellable,
                     std::function<void(DrawAnswer)> drawn);

// Ends the drawing of a window that stays hidden after all.
void stop_drawing_off_screen(GtkWindow* window, WebKitWebView* view);

// What a window not mapped yet shows on an X server between its map and its first paint,
// which may be a few frames under load: without a compositing window manager, else whatever
// lay beneath it. Nothing on other displays, which show a window only with its first frame.
void fill_before_first_paint(GtkWindow* window, Rgb colour);

}  // namespace marvolin::desktop::host
