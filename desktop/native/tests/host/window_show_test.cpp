#include "host/window_show.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace marvolin::desktop::host {
namespace {

using From = WindowShow::From;
using Steps = std::vector<std::string>;

class RecordedSteps final : public ShowSteps {
public:
    bool on_screen() const override { return mapped; }
    void draw_off_screen() override { done.push_back("draw"); }
    void stop_drawing() override { done.push_back("stop drawing"); }
    void start_bound() override { done.push_back("start bound"); }
    void stop_bound() override { done.push_back("stop bound"); }
    void map(bool focus) override {
        mapped = true;
        done.push_back(focus ? "map focused" : "map");
    }
    void present() override { done.push_back("present"); }
    void conceal() override {
        mapped = false;
        done.push_back("conceal");
    }
    void reload() override { done.push_back("reload"); }

    // What was done since the last call.
    Steps take() { return std::exchange(done, {}); }

    bool mapped = false;
    Steps done;
};

class WindowShowTest : public ::testing::Test {
protected:
    RecordedSteps steps;
    WindowShow show{steps};
};

TEST_F(WindowShowTest, AShowMapsOnceThePageIsLoadedAndDrawn) {
    show.show(From::shell, false);
    EXPECT_EQ(steps.take(), Steps{"start bound"});
    EXPECT_TRUE(show.visible());
    show.show(From::page, true);  // the page's own show joins the waiting one
    show.load_finished();
    EXPECT_EQ(steps.take(), Steps{"draw"});
    show.drawn(true);
    EXPECT_EQ(steps.take(), (Steps{"stop bound", "map focused"}));
    EXPECT_FALSE(show.pending());

    // On screen: a show does nothing, a focus brings it to the front.
    show.show(From::shell, false);
    show.show(From::page, true);
    EXPECT_EQ(steps.take(), Steps{"present"});
}

TEST_F(WindowShowTest, TheBoundShowsAWindowWhosePageNeverDraws) {
    show.load_finished();
    show.show(From::shell, false);
    show.drawn(false);  // a failed draw script does not count as drawn
    EXPECT_EQ(steps.take(), (Steps{"start bound", "draw"}));
    show.bound_reached();
    EXPECT_EQ(steps.take(), (Steps{"stop bound", "map"}));
    show.bound_reached();  // late: nothing waits any more
    EXPECT_EQ(steps.take(), Steps{});
}

TEST_F(WindowShowTest, AHideEndsEveryWaitingShowAndThePagesLaterOne) {
    show.load_finished();
    show.show(From::page, true);
    show.hide();
    EXPECT_EQ(steps.take(),
              (Steps{"start bound", "draw", "stop drawing", "stop bound", "conceal"}));
    EXPECT_FALSE(show.visible());

    // The page's show after its fit arrives when the user has closed the window already.
    show.show(From::page, false);
    show.show(From::page, true);
    show.drawn(true);
    show.bound_reached();
    EXPECT_EQ(steps.take(), Steps{});
    EXPECT_FALSE(show.visible());

    // The shell opens it again; then a page's show may join.
    show.show(From::shell, false);
    show.show(From::page, true);
    show.drawn(true);
    EXPECT_EQ(steps.take(), (Steps{"start bound", "draw", "stop bound", "map focused"}));
}

TEST_F(WindowShowTest, ANewLoadIsWaitedFor) {
    show.load_finished();
    show.load_started();
    show.show(From::shell, false);
    EXPECT_EQ(steps.take(), Steps{"start bound"});
    show.load_finished();
    EXPECT_EQ(steps.take(), Steps{"draw"});
    // A load that starts meanwhile: the draw of the page that goes does not count.
    show.load_started();
    EXPECT_EQ(steps.take(), Steps{"stop drawing"});
    show.load_finished();
    show.drawn(true);
    EXPECT_EQ(steps.take(), (Steps{"draw", "stop bound", "map"}));
}

TEST_F(WindowShowTest, APageWhoseWebProcessEndedLoadsAgainWhenItIsShown) {
    struct Case {
        const char* what;
        bool on_screen;
        bool pending;
        Steps at_the_end;  // what the end of the web process does at once
    };
    const Case cases[] = {
        {"hidden: at its next show", false, false, {}},
        {"waiting to show: at once", false, true, {"stop drawing", "reload"}},
        {"on screen: at once", true, false, {"reload"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedSteps steps;
        WindowShow show{steps};
        steps.mapped = c.on_screen;
        show.load_finished();
        if (c.pending) {
            show.show(From::shell, false);
        }
        steps.take();
        show.web_process_ended();
        EXPECT_EQ(steps.take(), c.at_the_end);
        if (!c.on_screen && !c.pending) {
            show.show(From::shell, true);
            EXPECT_EQ(steps.take(), (Steps{"start bound", "reload"}));
        }
        // Whichever way, the window maps with the new page drawn.
        show.load_started();
        show.load_finished();
        show.drawn(true);
        EXPECT_TRUE(steps.mapped);
        if (!c.on_screen) {
            EXPECT_EQ(steps.take(),
                      (Steps{"draw", "stop bound", c.pending ? "map" : "map focused"}));
        }
        // Once loaded again, a show does not reload.
        show.show(From::shell, false);
        EXPECT_EQ(steps.take(), Steps{});
    }
}

}  // namespace
}  // namespace marvolin::desktop::host
