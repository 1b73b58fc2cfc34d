/*
 * Checks the in-memory window host by calling it directly and reading back what it recorded.
 * Windows are found by label, a close passes through the handlers added for that label, and
 * navigation is decided by the window's filter or by a default rule. Dialog answers are queued
 * before the dialogs are opened. Everything happens inside the call, so the tests need no event
 * loop.
 */
#include "platform/fake/fake_window_host.hpp"

#include <gtest/gtest.h>

namespace marvolin::desktop::platform::fake {
namespace {

WindowSpec spec(std::string label) {
    WindowSpec s;
    s.label = std::move(label);
    s.page = "index.html";
    s.inner_size = {560, 720};
    s.min_inner_size = {480, 420};
    return s;
}

TEST(FakeWindowHost, ACloseRequestAHandlerPreventsKeepsTheWindow) {
    FakeWindowHost host;
    ASSERT_TRUE(host.create(spec("settings")));
    ASSERT_TRUE(host.show("settings"));
    std::vector<WindowEventKind> seen;
    ASSERT_TRUE(host.add_event_handler("settings", [&](WindowEvent& event) {
        seen.push_back(event.kind());
        if (event.kind() == WindowEventKind::close_requested) {
            event.prevent_close();
            (void)host.hide(event.label());  // handlers may call back into the host
        }
    }));

    // False means the window did not close. The handler ran within this call, so its hide has
    // already taken effect below, and no destroyed event follows the prevented request.
    EXPECT_FALSE(host.user_close("settings"));
    ASSERT_TRUE(host.window("settings"));
    EXPECT_FALSE(*host.is_visible("settings"));
    EXPECT_EQ(seen, std::vector{WindowEventKind::close_requested});
}

TEST(FakeWindowHost, AClosedWindowIsDestroyedAndItsLabelFree) {
    FakeWindowHost host;
    ASSERT_TRUE(host.create(spec("pair")));
    // The refusal holds while the first "pair" exists; the same create succeeds at the end of the
    // test, once the close has freed the label.
    EXPECT_EQ(host.create(spec("pair")).error().kind, WindowErrorKind::label_taken);
    std::vector<WindowEventKind> seen;
    ASSERT_TRUE(host.add_event_handler("pair", [&](WindowEvent& e) { seen.push_back(e.kind()); }));

    ASSERT_TRUE(host.close("pair"));
    // This handler only records, so the request goes through and destroyed follows it before close
    // returns.
    EXPECT_EQ(seen, (std::vector{WindowEventKind::close_requested, WindowEventKind::destroyed}));
    EXPECT_FALSE(host.exists("pair"));
    EXPECT_EQ(host.show("pair").error().kind, WindowErrorKind::no_such_window);
    EXPECT_TRUE(host.create(spec("pair")));
}

TEST(FakeWindowHost, WindowsWithoutAFilterStayOnTheProgramsPages) {
    FakeWindowHost host;
    ASSERT_TRUE(host.create(spec("wizard")));
    auto help = spec("help");
    // A window's own filter replaces the default rule, which is why "help" may go to an address
    // that "wizard" is refused.
    help.navigation_filter = [](std::string_view) { return NavigationDecision::allow; };
    ASSERT_TRUE(host.create(std::move(help)));

    EXPECT_EQ(host.navigate("wizard", "marvolin://localhost/index.html"),
              NavigationDecision::allow);
    // The default rule is strict about form: a capital letter in the scheme, or the scheme name
    // with nothing after it, is refused too.
    for (auto url : {"https://example.org/", "Marvolin://localhost/index.html", "marvolin"}) {
        EXPECT_EQ(host.navigate("wizard", url), NavigationDecision::refuse) << url;
    }
    EXPECT_EQ(host.navigate("help", "https://example.org/"), NavigationDecision::allow);
}

TEST(FakeWindowHost, DialogsAnswerInTurnThenCancel) {
    FakeWindowHost host;
    host.queue_folder_answer("/data/photos");
    host.queue_ask_answer(true);
    std::vector<std::optional<std::string>> folders;
    std::vector<bool> answers;
    // One answer of each kind is queued for two rounds: the first round uses them up, and the
    // second falls back to no folder and false.
    for (int i = 0; i < 2; ++i) {
        host.pick_folder({"Choose", std::nullopt, "wizard"}, [&](auto p) { folders.push_back(p); });
        host.ask({.title = "Sure?", .message = "a\n\nb"}, [&](bool ok) { answers.push_back(ok); });
    }
    EXPECT_EQ(folders, (std::vector<std::optional<std::string>>{"/data/photos", std::nullopt}));
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    // Dialogs that were asked stay on record, with the blank line in the message intact.
    EXPECT_EQ(host.ask_dialogs().at(0).message, "a\n\nb");
}

}  // namespace
}  // namespace marvolin::desktop::platform::fake
