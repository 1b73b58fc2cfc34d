/*
 * Sends page commands through dispatch_bridge_call and checks which of them run, what they reach
 * and what the page is told. A call has to pass the origin check and then, for plugin commands,
 * the permission table, before it goes to the opener, to the calling window or to the program's
 * own command handler. The fixture supplies the opener, the table and a recording handler, while
 * the probe window stands for the page that calls. Its call() helper turns the reply callback into
 * a return value, which requires the reply to arrive before the dispatch returns.
 */
#include "host/bridge_dispatch.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_window_host.hpp"

namespace marvolin::desktop::host {
namespace {

// Each probe has its own fake host, so a dialog found there proves that it was sent to the window
// that called.
class ProbeWindow final : public BridgeWindow {
public:
    ProbeWindow(std::string label, bool local) : label_(std::move(label)), local_(local) {}
    const std::string& label() const override { return label_; }
    bool page_is_local() const override { return local_; }
    std::string page_url() const override {
        return local_ ? "marvolin://localhost/index.html" : "https://example.org/";
    }
    BridgeReply window_command(std::string_view command, const json::Json&) override {
        // The name arrives without its plugin part: "plugin:window|set_size" is recorded as
        // "set_size".
        window_commands.emplace_back(command);
        return json::Json(nullptr);
    }
    void pick_folder(platform::FolderDialog dialog,
                     std::function<void(std::optional<std::string>)> done) override {
        host.pick_folder(std::move(dialog), std::move(done));
    }
    void ask(platform::AskDialog dialog, std::function<void(bool)> done) override {
        host.ask(std::move(dialog), std::move(done));
    }

    platform::fake::FakeWindowHost host;
    std::vector<std::string> window_commands;

private:
    std::string label_;
    bool local_;
};

struct Dispatch : ::testing::Test {
    Dispatch() {
        settings.version = "1.0.12";
        settings.opener = opener;
        // A copy of the program's real table, so these tests also fail when a grant they depend on
        // changes.
        settings.permissions =
            std::make_shared<const config::PermissionTable>(*config::app_permission_table());
        // Captures the fixture, which also owns settings. The window label is recorded too, to
        // show on whose behalf the command ran.
        settings.commands = [this](platform::CommandCall call, platform::CommandResponder respond) {
            own_calls.push_back(call.window_label + " " + call.command + " " + call.args.dump());
            respond(json::Json("done"));
        };
    }

    BridgeReply call(ProbeWindow& window, std::string_view command, json::Json args = {}) {
        // Empty means that no reply came, which a plain value could not tell from a reply of null.
        std::optional<BridgeReply> reply;
        // Arguments left out are null by default and are sent as an empty object, which is why
        // own_calls shows "{}". The callback writes to a local variable, so it must not be called
        // after this function has returned.
        dispatch_bridge_call(settings, window, command,
                             args.is_null() ? json::Json::object() : std::move(args),
                             [&](BridgeReply r) { reply = std::move(r); });
        EXPECT_TRUE(reply.has_value()) << command;
        return reply.value_or(fail(std::string("no reply")));
    }

    std::shared_ptr<platform::fake::FakeOpener> opener =
        std::make_shared<platform::fake::FakeOpener>();
    HostSettings settings;
    std::vector<std::string> own_calls;
};

TEST_F(Dispatch, ChecksOriginThenGrantsBeforeAnythingRuns) {
    // A local page could run get_status under any label, so its refusal here comes from the origin
    // alone.
    ProbeWindow remote("settings", false);
    for (auto key : {"get_status", "plugin:app|version"}) {
        EXPECT_EQ(call(remote, key), fail("Command " + std::string(key) + " not allowed by ACL"));
    }
    // Local, but without a grant for dialogs, while the version query is granted to it.
    ProbeWindow help("help", true);
    EXPECT_EQ(call(help, "plugin:dialog|message", {{"message", "x"}}),
              fail(std::string("Command plugin:dialog|message not allowed by ACL")));
    EXPECT_EQ(call(help, "plugin:app|version"), json::Json("1.0.12"));
    // The program's own commands run for any local page, whatever its label.
    EXPECT_EQ(call(help, "open_target_folder"), json::Json("done"));
    // The refused dialog never reached the host, and the single entry in own_calls shows that the
    // remote get_status never reached the handler.
    EXPECT_TRUE(help.host.ask_dialogs().empty());
    EXPECT_EQ(own_calls, std::vector<std::string>{"help open_target_folder {}"});
}

TEST_F(Dispatch, OpenerKeepsToItsScope) {
    ProbeWindow settings_window("settings", true);
    struct Case {
        const char* url;
        bool opens;
    };
    // The scheme is compared with regard to case, so "HTTPS:" is refused although "https:" opens.
    for (auto [url, opens] : {Case{"https://example.org/a", true}, Case{"mailto:a@b.c", true},
                              Case{"tel:+4912", true}, Case{"file:///etc/passwd", false},
                              Case{"HTTPS://example.org", false}, Case{"javascript:x", false}}) {
        auto reply = call(settings_window, "plugin:opener|open_url", {{"url", url}});
        if (opens) {
            EXPECT_TRUE(reply) << url;
        } else {
            // The command itself is granted to this window; it is the address that is refused,
            // with a message different from the one for a missing grant.
            EXPECT_EQ(reply, fail("Not allowed to open url " + std::string(url)));
        }
    }
    EXPECT_EQ(opener->opened_urls(),
              (std::vector<std::string>{"https://example.org/a", "mailto:a@b.c", "tel:+4912"}));
}

TEST_F(Dispatch, DialogsAndWindowCommandsReachTheCallingWindow) {
    ProbeWindow wizard("wizard", true);
    // Queued first, because call() needs the answer while the dispatch is still running.
    wizard.host.queue_ask_answer(true);
    EXPECT_EQ(call(wizard, "plugin:dialog|message",
                   {{"message", "a %s\n\nb"},
                    {"title", "T"},
                    {"kind", "warning"},
                    {"okLabel", "Yes"},
                    {"cancelLabel", "No"}}),
              json::Json(true));
    auto asked = wizard.host.ask_dialogs().at(0);
    // The text is passed on as it is: "%s" is not taken as a format and the line breaks stay.
    EXPECT_EQ(asked.message, "a %s\n\nb");
    EXPECT_EQ(asked.kind, platform::MessageKind::warning);
    EXPECT_EQ(asked.ok_label, "Yes");
    EXPECT_EQ(asked.cancel_label, "No");
    // The arguments name no parent, so this label can only come from the calling window.
    EXPECT_EQ(asked.parent_label, "wizard");

    wizard.host.queue_folder_answer("/srv/photos");
    EXPECT_EQ(call(wizard, "plugin:dialog|open",
                   {{"directory", true}, {"defaultPath", "/srv"}, {"title", "Pick"}}),
              json::Json("/srv/photos"));
    // The one queued folder is used up by now. Without a choice the page gets null as a successful
    // reply, not an error.
    EXPECT_EQ(call(wizard, "plugin:dialog|open", {{"directory", true}}), json::Json(nullptr));
    EXPECT_EQ(wizard.host.folder_dialogs().at(0).default_path, "/srv");

    // The reply holds null, yet it counts as true because it is a success and not an error.
    EXPECT_TRUE(call(wizard, "plugin:window|set_size", {{"width", 560}, {"height", 602}}));
    EXPECT_EQ(wizard.window_commands, std::vector<std::string>{"set_size"});
    EXPECT_EQ(call(wizard, "plugin:notification|notify"),
              fail(std::string("Command plugin:notification|notify not allowed by ACL")));
    // Granted, but nothing of the program uses it.
    EXPECT_EQ(call(wizard, "plugin:path|join"),
              fail(std::string("Command plugin:path|join is not available in this program")));
}

TEST(BridgeMessage, ParsesCommandsAndWrapsReplies) {
    auto parsed = parse_bridge_message(R"({"cmd":"echo","args":{"a":1}})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, "echo");
    EXPECT_EQ(parsed->second, (json::Json{{"a", 1}}));
    // Missing args become an empty object, while a missing cmd below makes the whole message
    // invalid.
    EXPECT_EQ(parse_bridge_message(R"({"cmd":"x"})")->second, json::Json::object());
    EXPECT_FALSE(parse_bridge_message(R"({"args":{}})"));
    EXPECT_FALSE(parse_bridge_message("not json"));

    // Null still goes under "ok", so the page can tell an empty result from a failure.
    EXPECT_EQ(reply_envelope(json::Json(nullptr)), R"({"ok":null})");
    EXPECT_EQ(reply_envelope(fail(std::string("Cannot \"x\""))), R"({"err":"Cannot \"x\""})");
}

}  // namespace
}  // namespace marvolin::desktop::host
