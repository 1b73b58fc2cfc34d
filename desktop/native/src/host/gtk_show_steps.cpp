#include "host/gtk_show_steps.hpp"

#include "log_targets.hpp"
#include "support/log.hpp"

namespace marvolin::desktop::host {

GtkShowSteps::~GtkShowSteps() {
    stop_drawing();
    stop_bound();
}

bool GtkShowSteps::on_screen() const {
    return gtk_widget_get_mapped(GTK_WIDGET(window_.window));
}

void GtkShowSteps::draw_off_screen() {
    stop_drawing();
    frame_wait_.reset(g_cancellable_new());
    // The wait is cancelled before these steps go.
    host::draw_off_screen(window_.window, window_.view, frame_wait_.get(),
                          [this](DrawAnswer answer) {
                              frame_wait_.reset();
                              if (answer.background) {
                                  background_ = answer.background;
                              }
                              window_.show->drawn(answer.answered);
                          });
}

void GtkShowSteps::stop_drawing() {
    if (frame_wait_) {
        g_cancellable_cancel(frame_wait_.get());
        frame_wait_.reset();
    }
}

void GtkShowSteps::start_bound() {
    stop_bound();
    bound_source_ = g_timeout_add(
        static_cast<guint>(bound_.count()),
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkShowSteps*>(data);
            self->bound_source_ = 0;
            log::debug(log_target::host, "page not drawn in time, window shown",
                       {log::text("window", self->window_.label)});
            self->window_.show->bound_reached();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShowSteps::stop_bound() {
    if (bound_source_ != 0) {
        g_source_remove(bound_source_);
        bound_source_ = 0;
    }
}

void GtkShowSteps::map(bool focus) {
    if (background_) {
        fill_before_first_paint(window_.window, *background_);
    }
    if (focus) {
        present();
    } else {
        gtk_widget_show(GTK_WIDGET(window_.window));
    }
}

void GtkShowSteps::present() {
    // A token is used once. On X11 it carries the launch's time; on Wayland the compositor
    // activates the window with it, which a present alone may not get.
    if (!activation_token_.empty()) {
        gtk_window_set_startup_id(window_.window, activation_token_.c_str());
        activation_token_.clear();
    }
    gtk_window_present(window_.window);
}

void GtkShowSteps::conceal() {
    stop_drawing_off_screen(window_.window, window_.view);
    gtk_widget_hide(GTK_WIDGET(window_.window));
}

void GtkShowSteps::reload() {
    log::info(log_target::host, "page loaded again after its web process ended",
              {log::text("window", window_.label)});
    // The page the view was on (a help window keeps its topic), else the one it was built with.
    const char* uri = webkit_web_view_get_uri(window_.view);
    webkit_web_view_load_uri(window_.view, uri && *uri ? uri : window_.page_uri.c_str());
}

}  // namespace marvolin::desktop::host
