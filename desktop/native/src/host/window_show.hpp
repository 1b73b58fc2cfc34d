// When a window of the real host goes on screen. A window maps only with its page drawn: a show
// waits until the page has loaded and its view has drawn it off screen (off_screen_draw.hpp),
// or until a bound runs out, so that a page that never draws still shows. A hide ends whatever
// show still waits, the page's own included: a page shows its window once it has laid itself
// out, and after the user has closed the window before that, only the shell opens it again.
// A view whose web process ended loads its page again, at once when its window is shown, else
// at its next show. The decisions only; ShowSteps carries them out. Main thread only.
#pragma once

namespace marvolin::desktop::host {

// What a window's show does to the window, its view and its page.
class ShowSteps {
public:
    virtual ~ShowSteps() = default;
    virtual bool on_screen() const = 0;
    // The view draws its loaded page inside the unmapped window; WindowShow::drawn follows,
    // unless stop_drawing comes first.
    virtual void draw_off_screen() = 0;
    virtual void stop_drawing() = 0;
    // WindowShow::bound_reached follows after the bound, unless stop_bound comes first.
    virtual void start_bound() = 0;
    virtual void stop_bound() = 0;
    // Puts the window on screen, with FOCUS in front with the input focus.
    virtual void map(bool focus) = 0;
    // A window on screen to the front, with the input focus.
    virtual void present() = 0;
    // Takes the window (and a view drawn off screen) off screen.
    virtual void conceal() = 0;
    // Loads the view's page again, in a new web process.
    virtual void reload() = 0;
};

class WindowShow {
public:
    enum class From { shell, page };

    explicit WindowShow(ShowSteps& steps) : steps_(steps) {}

    void show(From from, bool focus);
    void hide();
    void load_started();
    void load_finished();
    // The off-screen draw ended; ANSWERED is false when the page could not tell (a failed
    // script): the window then waits for its next load or for the bound.
    void drawn(bool answered);
    void bound_reached();
    void web_process_ended();

    // On screen, or to be as soon as its page is drawn.
    bool visible() const { return pending_ || steps_.on_screen(); }
    bool pending() const { return pending_; }

private:
    void draw_if_ready();
    void map_now();
    void end_pending();

    ShowSteps& steps_;
    bool loaded_ = false;        // the page of the view's last load has loaded
    bool pending_ = false;       // a show waits for the page to be drawn
    bool focus_ = false;         // ... and brings the window to the front
    bool drawing_ = false;       // an off-screen draw runs
    bool stale_ = false;         // the web process ended while the window was hidden
    bool page_may_show_ = true;  // until the first hide
};

}  // namespace marvolin::desktop::host
