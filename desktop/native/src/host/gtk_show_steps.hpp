// A window's show steps (window_show.hpp) on GTK and WebKit. Main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "host/gobject_ptr.hpp"
#include "host/gtk_window.hpp"
#include "host/off_screen_draw.hpp"
#include "host/window_show.hpp"

namespace marvolin::desktop::host {

class GtkShowSteps final : public ShowSteps {
public:
    // BOUND: how long a show waits for its page at most. ACTIVATION_TOKEN: the token offered
    // for the next window brought to the front (empty: none), shared by the host's windows.
    GtkShowSteps(Window& window, std::chrono::milliseconds bound, std::string& activation_token)
        : window_(window), bound_(bound), activation_token_(activation_token) {}
    ~GtkShowSteps() override;
    GtkShowSteps(const GtkShowSteps&) = delete;
    GtkShowSteps& operator=(const GtkShowSteps&) = delete;

    bool on_screen() const override;
    void draw_off_screen() override;
    void stop_drawing() override;
    void start_bound() override;
    void stop_bound() override;
    void map(bool focus) override;
    void present() override;
    void conceal() override;
    void reload() override;

private:
    Window& window_;
    std::chrono::milliseconds bound_;
    std::string& activation_token_;
    GObjectPtr<GCancellable> frame_wait_;  // while the view draws off screen
    guint bound_source_ = 0;
    std::optional<Rgb> background_;  // the page's, from its last draw
};

}  // namespace marvolin::desktop::host
