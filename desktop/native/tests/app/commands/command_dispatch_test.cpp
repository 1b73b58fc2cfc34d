/*
 * Sends commands by name through the dispatch and checks which names it takes, how its answers
 * arrive and how arguments are checked before a command does any work. Tests that need just the
 * text of an answer use call() of the fixture, which waits for the reply. The tests on declined
 * calls and on timing build the call and its responder by hand, so that they can look at both
 * after invoke_handler returns. The last test replaces the fixture's App and context to reach the
 * firewall and health commands on fakes.
 */
#include "app/commands/command_dispatch.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "platform/fake/fake_firewall.hpp"
#include "platform/fake/fake_health.hpp"

namespace marvolin::desktop {
namespace {

using namespace testing;
using marvolin::testing::read_file;
using marvolin::testing::write_file;

// The list is written out by hand, so a command added to the dispatch is covered here once its
// name is added too. The first fifteen names are those that
// InlineCommandsAnswerBeforeTheDispatchReturns goes through.
const std::vector<std::string> kAllCommands = {
    "get_status",      "get_config",     "wizard_defaults", "pairing_start",      "pairing_stop",
    "remove_device",   "save_settings",  "open_log_folder", "target_in_onedrive", "get_locale",
    "wizard_start",    "list_devices",   "get_last_run",    "open_target_folder", "wizard_save",
    "open_pairing",    "open_settings",  "open_help",       "set_folder_layout",  "missing_files",
    "firewall_status", "firewall_allow", "get_health",
};

// A process list with no other firewall product in it.
class NoProducts final : public platform::ProcessRunner {
public:
    // Both parameters are ignored and no process is started, so whatever a caller asks to run
    // gives the same empty output.
    Result<platform::ProcessOutput> run(std::string_view,
                                        std::span<const std::string>) const override {
        return platform::ProcessOutput{0, ""};
    }
};

// The dispatch.

TEST_F(Commands, EveryNameOfTheTableIsHandledAndNothingElse) {
    for (const auto& name : kAllCommands) {
        EXPECT_TRUE(is_command(name)) << name;
    }
    // These near misses show that a name must match exactly: case is not folded, spaces are not
    // trimmed, and "get_statu", one letter short of a command, does not match as a prefix.
    for (std::string name : {"Get_Status", "GET_STATUS", "get_status ", " get_status", "get status",
                             "", "getStatus", "plugin:app|version", "get_statu"}) {
        // The responder holds its own reference to the answers, so they outlive this iteration if
        // a reply comes late.
        auto answers = std::make_shared<Answers>();
        platform::CommandCall c{"main", name, json::Json::object()};
        platform::CommandResponder respond = [answers](CommandReply r) {
            answers->add(std::move(r));
        };
        EXPECT_FALSE(invoke_handler(context, c, respond)) << name;
        // Declined calls are left whole for the host's own rejection.
        EXPECT_TRUE(respond) << name;
        EXPECT_EQ(c.command, name);
        // An answer given here would come on top of the host's own rejection, and the page would
        // get two for one call.
        EXPECT_EQ(answers->count(), 0u);
    }
}

TEST_F(Commands, TheHostHandlerRejectsUnknownNamesOnce) {
    auto handler = make_command_handler(app);
    auto answers = std::make_shared<Answers>();
    // The previous test sees invoke_handler decline this same name. The handler built by
    // make_command_handler turns that into a rejection, and text_of puts "reject " in front of its
    // text.
    handler(platform::CommandCall{"main", "Get_Status", json::Json::object()},
            [answers](CommandReply r) { answers->add(std::move(r)); });
    ASSERT_EQ(answers->count(), 1u);
    EXPECT_EQ(text_of(answers->replies[0]), "reject command Get_Status not found");
}

TEST_F(Commands, InlineCommandsAnswerBeforeTheDispatchReturns) {
    // Without arguments those that take some are rejected, inside the dispatch all the same.
    for (std::string name :
         {"get_status", "get_config", "wizard_defaults", "pairing_start", "pairing_stop",
          "remove_device", "save_settings", "open_log_folder", "target_in_onedrive", "get_locale",
          "wizard_start", "list_devices", "get_last_run", "open_target_folder", "wizard_save"}) {
        auto answers = std::make_shared<Answers>();
        platform::CommandCall c{"main", name, json::Json::object()};
        platform::CommandResponder respond = [answers](CommandReply r) {
            answers->add(std::move(r));
        };
        ASSERT_TRUE(invoke_handler(context, c, respond));
        // The count is read straight after the dispatch, without wait_first(), so a command that
        // put its answer off to a task could still stand at 0 here.
        EXPECT_EQ(answers->count(), 1u) << name;
    }
}

// One call and its outcome. An expected text that starts with "extraction " names the key that
// must be rejected; any other is compared with the whole answer.
struct ArgCase {
    std::string command;
    json::Json args;
    std::string expected;  // the answer's text, or "extraction <key>"
};

TEST_F(Commands, ArgumentExtraction) {
    using J = json::Json;
    // Keys must match in case and spelling, so "Fingerprint" and "target_dir" count as missing.
    // Values are not converted: the text "true" and the numbers 0 and 1 are no booleans. For a
    // required key null is rejected, while the optional node of open_help may be absent or null
    // but not a number or a boolean.
    const std::vector<ArgCase> cases = {
        {"remove_device", J::object(), "extraction fingerprint"},
        {"remove_device", {{"fingerprint", nullptr}}, "extraction fingerprint"},
        {"remove_device", {{"fingerprint", 7}}, "extraction fingerprint"},
        {"remove_device", {{"Fingerprint", "aa"}}, "extraction fingerprint"},
        {"save_settings", {{"serverName", "PC"}}, "extraction targetDir"},
        {"save_settings", {{"target_dir", "/x"}, {"serverName", "PC"}}, "extraction targetDir"},
        // The first failing key rejects, in parameter order.
        {"save_settings", {{"targetDir", 1}, {"serverName", 2}}, "extraction targetDir"},
        {"save_settings", {{"targetDir", "/x"}, {"serverName", true}}, "extraction serverName"},
        {"target_in_onedrive", {{"path", J::array()}}, "extraction path"},
        {"wizard_save",
         {{"targetDir", "/x"}, {"serverName", "PC"}, {"dayFolders", "true"}},
         "extraction dayFolders"},
        {"wizard_save",
         {{"targetDir", "/x"}, {"serverName", "PC"}, {"dayFolders", 1}},
         "extraction dayFolders"},
        {"wizard_save", {{"targetDir", "/x"}, {"serverName", "PC"}}, "extraction dayFolders"},
        {"set_folder_layout", {{"dayFolders", "true"}}, "extraction dayFolders"},
        {"set_folder_layout", {{"dayFolders", nullptr}}, "extraction dayFolders"},
        {"missing_files", J::object(), "extraction forget"},
        {"missing_files", {{"forget", 0}}, "extraction forget"},
        {"open_help", J::object(), "null"},
        {"open_help", {{"node", nullptr}}, "null"},
        {"open_help", {{"node", "disk-low"}}, "null"},
        {"open_help", {{"node", 5}}, "extraction node"},
        {"open_help", {{"node", false}}, "extraction node"},
        // Keys a command does not take are ignored.
        {"target_in_onedrive", {{"path", "/x"}, {"extra", 1}}, "false"},
        {"get_locale", {{"anything", nullptr}}, R"("en")"},
        {"open_pairing", J::object(), "null"},
        {"open_settings", {{"node", 3}}, "null"},
    };
    for (const auto& c : cases) {
        const std::string got = call(c.command, c.args);
        if (c.expected.starts_with("extraction ")) {
            // The prefix "extraction " has 11 characters, so "extraction fingerprint" gives the
            // key "fingerprint", and the answer must begin with "reject invalid args `fingerprint`
            // for command `remove_device`". What follows that beginning is left open.
            const std::string key = c.expected.substr(11);
            EXPECT_TRUE(got.starts_with("reject invalid args `" + key + "` for command `" +
                                        c.command + "`"))
                << c.command << " " << c.args.dump() << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.command << " " << c.args.dump();
        }
    }
    // No body ran: nothing was logged, stored or started.
    EXPECT_EQ(logged("wizard_save invoked"), 0u);
    EXPECT_FALSE(stored());
    EXPECT_EQ(core->opens(), 0);
}

TEST_F(Commands, ARejectedRemovalLeavesTheStatusAlone) {
    start();
    // start() has already waited for the service's own looks at the status, so the value set here
    // can be replaced just by the command. A removal that gets past its arguments evaluates the
    // status again, even for an unknown fingerprint; one rejected for its arguments must not.
    app->shown_status.with([](DisplayStatus& s) { s = DisplayStatus{DisplayStatus::Starting{}}; });
    EXPECT_TRUE(call("remove_device", {{"fingerprint", 1}}).starts_with("reject invalid args"));
    EXPECT_EQ(shown(), DisplayStatus{DisplayStatus::Starting{}});
}

TEST_F(Commands, FirewallAndHealthCommandsAreWiredToTheirBodies) {
    // The fixture's services are copied and just the ones these commands need are replaced, so the
    // new App shares the remaining fakes with the old one.
    AppServices services = app->services;
    auto firewall = std::make_shared<platform::fake::FakeFirewall>();
    firewall->set_profiles(platform::kProfilePublic, platform::kProfilePublic);
    services.firewall = firewall;
    services.variables = std::make_shared<platform::fake::FakeVariableLookup>();
    services.elevated = std::make_shared<platform::fake::FakeElevatedRunner>();
    services.registry = std::make_shared<platform::fake::FakeRegistryReader>();
    services.startup_tasks = std::make_shared<platform::fake::FakeStartupTasks>();
    services.processes = std::make_shared<NoProducts>();
    app = std::make_shared<App>(dir / "data", std::move(services));
    // call() goes through the context, which was built on the old App. Without a new one the
    // commands would still reach the old services.
    context = std::make_shared<CommandContext>(app);

    EXPECT_EQ(call("firewall_status"), R"("blocked")");
    // The call in the message runs only when the check fails, so a passing test asks for the
    // health once. Just the opening bracket of the list is compared.
    EXPECT_TRUE(call("get_health").starts_with("[")) << call("get_health");
    // The helper run succeeds; the reply is the state read after it.
    EXPECT_EQ(call("firewall_allow"), R"("blocked")");
}

}  // namespace
}  // namespace marvolin::desktop
