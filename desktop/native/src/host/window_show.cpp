/*
 * Drives a window's show as a small state machine over a few flags. A show starts the wait and its
 * bound; the off-screen draw starts once the page has loaded, and the draw's answer or the bound,
 * whichever comes first, maps the window. Both go through end_pending, which stops the other, so
 * one show maps the window once.
 */
#include "host/window_show.hpp"

namespace marvolin::desktop::host {

void WindowShow::show(From from, bool focus) {
    // The page's show after its first fit may arrive long after the user closed the window.
    if (from == From::page && !page_may_show_ && !visible()) {
        return;
    }
    if (steps_.on_screen()) {
        if (focus) {
            steps_.present();
        }
        return;
    }
    // Shows that arrive during a wait merge into it: one that asks for focus is enough, and the
    // bound still counts from the first.
    focus_ = focus_ || focus;
    if (!pending_) {
        pending_ = true;
        steps_.start_bound();
    }
    // The page's process is gone, so there is nothing to draw yet; load_finished starts the draw
    // after the reload.
    if (stale_) {
        stale_ = false;
        steps_.reload();
        return;
    }
    draw_if_ready();
}

void WindowShow::hide() {
    page_may_show_ = false;
    end_pending();
    steps_.conceal();
}

void WindowShow::load_started() {
    loaded_ = false;
    // An answer from the page that goes would not tell whether the new one is drawn.
    if (drawing_) {
        drawing_ = false;
        steps_.stop_drawing();
    }
}

void WindowShow::load_finished() {
    loaded_ = true;
    draw_if_ready();
}

void WindowShow::drawn(bool answered) {
    drawing_ = false;
    if (answered && pending_) {
        map_now();
    }
}

void WindowShow::bound_reached() {
    if (pending_) {
        map_now();
    }
}

void WindowShow::web_process_ended() {
    load_started();
    stale_ = false;
    if (pending_ || steps_.on_screen()) {
        steps_.reload();
    } else {
        stale_ = true;
    }
}

void WindowShow::draw_if_ready() {
    if (pending_ && loaded_ && !drawing_) {
        drawing_ = true;
        steps_.draw_off_screen();
    }
}

void WindowShow::map_now() {
    // Read before end_pending, which resets it.
    const bool focus = focus_;
    end_pending();
    steps_.map(focus);
}

void WindowShow::end_pending() {
    if (drawing_) {
        drawing_ = false;
        steps_.stop_drawing();
    }
    if (pending_) {
        pending_ = false;
        steps_.stop_bound();
    }
    focus_ = false;
}

}  // namespace marvolin::desktop::host
