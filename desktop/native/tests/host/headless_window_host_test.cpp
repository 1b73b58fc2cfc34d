/*
 * Drives the host that make_headless_window_host returns through its plain calls, with no main
 * loop running, so handlers, dialog callbacks and log records must all have happened by the time
 * each call returns. One test follows windows from creation through show and close; the other
 * covers dialogs and emitted events. Each test builds its own host, so labels and handlers do not
 * carry over.
 */
#include <gtest/gtest.h>

#include "host/window_host_factory.hpp"
#include "platform/fake/fake_window_host.hpp"
#include "testing/log_capture.hpp"

namespace marvolin::desktop::host {
namespace {

using platform::WindowEvent;
using platform::WindowEventKind;

platform::WindowSpec spec(std::string label) {
    platform::WindowSpec s;
    s.label = std::move(label);
    s.page = "index.html";
    return s;
}

TEST(HeadlessWindowHost, WindowsAreRecordsWhoseCloseRunsTheHandlers) {
    auto host = make_headless_window_host(std::make_shared<platform::fake::FakeOpener>());
    ASSERT_TRUE(host->create(spec("settings")));
    ASSERT_TRUE(host->create(spec("wizard")));
    // A label still in use is refused, and the first window stays usable afterwards.
    EXPECT_FALSE(host->create(spec("wizard")));
    EXPECT_FALSE(*host->is_visible("wizard"));
    ASSERT_TRUE(host->show("wizard"));
    EXPECT_TRUE(*host->is_visible("wizard"));

    std::vector<std::string> seen;
    auto record = [&](WindowEvent& e) {
        seen.push_back(e.label() +
                       (e.kind() == WindowEventKind::destroyed ? " destroyed" : " close"));
        // Only "settings" prevents its close, so it yields a single event and goes on existing,
        // while "wizard" runs on to destroyed.
        if (e.label() == "settings" && e.kind() == WindowEventKind::close_requested) {
            e.prevent_close();
            (void)host->hide("settings");
        }
    };
    ASSERT_TRUE(host->add_event_handler("settings", record));
    ASSERT_TRUE(host->add_event_handler("wizard", record));
    ASSERT_TRUE(host->close("settings"));
    ASSERT_TRUE(host->close("wizard"));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"settings close", "wizard close", "wizard destroyed"}));
    EXPECT_TRUE(host->exists("settings"));
    EXPECT_FALSE(host->exists("wizard"));
    EXPECT_FALSE(host->close("wizard"));
}

TEST(HeadlessWindowHost, DialogsAnswerCancelAndEventsAreLogged) {
    testing::LogCapture log;
    auto host = make_headless_window_host(std::make_shared<platform::fake::FakeOpener>());
    // The outer optional tells whether the callback ran, the inner one whether a folder was
    // chosen: a cancel is a filled outer with an empty inner.
    std::optional<std::optional<std::string>> folder;
    std::optional<bool> ok;
    host->pick_folder({"Pick", "/srv", std::nullopt}, [&](auto path) { folder = path; });
    host->ask({.title = "Sure?", .message = "x"}, [&](bool answer) { ok = answer; });
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(folder->has_value());
    // An unset optional does not equal false, so this also fails if the callback never ran.
    EXPECT_EQ(ok, false);

    host->emit("status", json::Json{{"state", "ready"}});
    auto events = log.with_message("event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::debug);
    EXPECT_EQ(testing::LogCapture::field(events[0], "payload"), R"({"state":"ready"})");
}

}  // namespace
}  // namespace marvolin::desktop::host
