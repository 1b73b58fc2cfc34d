/*
 * Checks the tray pictures and the ticker that swaps them. The first tests compare pixel data
 * straight from tray_icon_image; the next feeds statuses to StatusTick and looks at which frame,
 * if any, it wants posted; the last runs the loop on a fake sleeper and a fake main thread. There
 * control passes from the shown status through a tick to a job on the main thread, which sets the
 * picture if tray handles are present.
 */
#include "app/status/tray_icon.hpp"

#include <gtest/gtest.h>

#include <set>

#include "../app_fixture.hpp"
#include "platform/fake/fake_shell_platform.hpp"

namespace marvolin::desktop::testing {
namespace {

DisplayStatus starting() {
    return {DisplayStatus::Starting{}};
}
DisplayStatus ready() {
    return {DisplayStatus::Ready{}};
}
DisplayStatus receiving() {
    return {DisplayStatus::Receiving{"Phone", "a.jpg", 10, {}}};
}
DisplayStatus warning(std::string kind) {
    return {DisplayStatus::Warning{std::move(kind), "w"}};
}
DisplayStatus error(std::string kind) {
    return {DisplayStatus::Error{std::move(kind), "e"}};
}

TEST(TrayIconImage, EightDistinct32PixelPicturesWithTransparentCorners) {
    const std::vector<platform::TrayImage> all = {
        tray_icon_image(starting(), 0),
        tray_icon_image({DisplayStatus::Unpaired{}}, 0),
        tray_icon_image(ready(), 0),
        tray_icon_image(receiving(), 0),
        tray_icon_image(receiving(), 1),
        tray_icon_image(receiving(), 2),
        tray_icon_image(warning("firewall"), 0),
        tray_icon_image(error("storage"), 0),
    };
    std::set<std::vector<std::uint8_t>> distinct;
    for (const auto& image : all) {
        EXPECT_EQ(image.width, 32u);
        EXPECT_EQ(image.height, 32u);
        // Asserted rather than expected, because the reads below go up to byte 523 and would run
        // past a shorter buffer.
        ASSERT_EQ(image.rgba.size(), 32u * 32u * 4u);
        EXPECT_EQ(image.rgba[3], 0) << "top-left corner transparent";
        // A pixel of the tile, away from house and badge: opaque blue.
        const auto* p = &image.rgba[(4 * 32 + 2) * 4];
        // Row 4, column 2 at four bytes per pixel starts at (4 * 32 + 2) * 4 = 520, so p[3] is the
        // alpha byte at 523.
        EXPECT_EQ(p[3], 255);
        EXPECT_GT(p[2], p[0]);
        distinct.insert(image.rgba);
    }
    // The set drops equal pictures, so the sizes match only if no two of them are the same.
    EXPECT_EQ(distinct.size(), all.size());
}

TEST(TrayIconImage, FrameCountsOnlyForReceivingAndKindsShareOnePicture) {
    // Three frames repeat, and 4 leaves a remainder of 1 when divided by 3.
    EXPECT_EQ(tray_icon_image(receiving(), 4), tray_icon_image(receiving(), 1));
    EXPECT_EQ(tray_icon_image(ready(), 2), tray_icon_image(ready(), 0));
    EXPECT_EQ(tray_icon_image(warning("firewall"), 0), tray_icon_image(warning("disk_low"), 1));
    EXPECT_EQ(tray_icon_image(error("storage"), 0), tray_icon_image(error("server_start"), 0));
}

TEST(StatusTick, PostsOnlyWhenVariantOrFrameChanges) {
    struct Case {
        const char* name;
        std::vector<DisplayStatus> ticks;
        std::vector<std::optional<unsigned>> posts;
    };
    // A nullopt is a tick that posts nothing. Receiving begins with frame 1, also right after
    // ready, and goes on with 2, 0, 1. Another kind within warning or error is no change of
    // variant, so that tick stays quiet.
    const std::vector<Case> cases = {
        {"starting stays", {starting(), starting()}, {0u, std::nullopt}},
        {"one receiving tick between ready ones", {ready(), receiving(), ready()}, {0u, 1u, 0u}},
        {"receiving cycles",
         {receiving(), receiving(), receiving(), receiving()},
         {1u, 2u, 0u, 1u}},
        {"warning kinds switch", {warning("firewall"), warning("disk_low")}, {0u, std::nullopt}},
        {"error kinds switch", {error("storage"), error("server_start")}, {0u, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusTick tick;
        std::vector<std::optional<unsigned>> posts;
        for (const auto& s : c.ticks) {
            posts.push_back(tick.step(s));
        }
        EXPECT_EQ(posts, c.posts);
    }
}

class StatusTickLoop : public AppFixture {};

TEST_F(StatusTickLoop, EveryFourHundredMillisecondsAPostOnlyOnChange) {
    auto icon = std::make_shared<platform::fake::FakeTrayIcon>();
    runtime.spawn(status_tick_loop(app));
    // One tick: wait until the loop sleeps, let 400 ms pass, wait until it sleeps again, then run
    // what it posted. Advancing before the loop is asleep would race with its request, and running
    // the jobs too early could miss the post. The waits are bounded, so a stuck loop cannot hang
    // the test here.
    auto tick = [&] {
        for (int i = 0; i < 2000 && fakes.sleeper->sleeping() == 0; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        fakes.sleeper->advance(400ms);
        for (int i = 0; i < 2000 && fakes.sleeper->sleeping() == 0; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return fakes.main_thread->run_pending();
    };
    // Without tray handles the posted job does nothing.
    EXPECT_EQ(tick(), 1u);
    app->tray.with([&](auto& t) {
        t = platform::TrayHandles{icon, std::make_shared<platform::fake::FakeTrayMenuItem>()};
    });
    // The status has not changed since the first tick, so handing over the tray handles does not
    // by itself cause a redraw.
    EXPECT_EQ(tick(), 0u);
    app->shown_status.with([](DisplayStatus& s) { s = receiving(); });
    EXPECT_EQ(tick(), 1u);
    EXPECT_EQ(tick(), 1u);
    app->shown_status.with([](DisplayStatus& s) { s = ready(); });
    EXPECT_EQ(tick(), 1u);
    EXPECT_EQ(tick(), 0u);
    EXPECT_EQ(icon->images(), (std::vector<platform::TrayImage>{tray_icon_image(receiving(), 1),
                                                                tray_icon_image(receiving(), 2),
                                                                tray_icon_image(ready(), 0)}));
    for (const auto d : fakes.sleeper->requested()) {
        EXPECT_EQ(d, 400ms);
    }
}

}  // namespace
}  // namespace marvolin::desktop::testing
