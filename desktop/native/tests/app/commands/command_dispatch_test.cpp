#include "app/commands/command_dispatch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "../app_fixture.hpp"
#include "app/commands/command_reply.hpp"
#include "app/commands/native_commands.hpp"
#include "app/status/status_presentation.hpp"
#include "pairing.hpp"
#include "platform/fake/fake_firewall.hpp"
#include "platform/fake/fake_health.hpp"
#include "platform/file.hpp"
#include "testing/log_capture.hpp"

namespace marvolin::desktop {
namespace {

using marvolin::testing::read_file;
using marvolin::testing::write_file;
using testing::AppFixture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kNotRunning =
    "The server is not running yet \u2013 please finish the setup first.";
constexpr std::string_view kNotConfigured = "Not set up yet.";
constexpr std::string_view kTargetDir = "Please choose a target folder.";
constexpr std::string_view kServerName = "Please enter a name for this PC.";

const std::vector<std::string> kAllCommands = {
    "get_status",      "get_config",     "wizard_defaults", "pairing_start",      "pairing_stop",
    "remove_device",   "save_settings",  "open_log_folder", "target_in_onedrive", "get_locale",
    "wizard_start",    "list_devices",   "get_last_run",    "open_target_folder", "wizard_save",
    "open_pairing",    "open_settings",  "open_help",       "set_folder_layout",  "missing_files",
    "firewall_status", "firewall_allow", "get_health",
};

// The answers one call received.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CommandReply> replies;

    void add(CommandReply reply) {
        std::lock_guard lock(mutex);
        replies.push_back(std::move(reply));
        changed.notify_all();
    }
    bool wait_first() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return !replies.empty(); });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return replies.size();
    }
};

std::string text_of(const CommandReply& reply) {
    if (!reply) {
        return "reject " + reply.error();
    }
    return json::write(*reply, json::Style::compact).value_or("<unwritable>");
}

class Commands : public AppFixture {
protected:
    // Calls COMMAND and waits for its answer, tasks included: the reply's compact JSON, or
    // "reject " and the rejection text.
    std::string call(std::string command, json::Json args = json::Json::object()) {
        auto answers = std::make_shared<Answers>();
        platform::CommandCall c{"main", std::move(command), std::move(args)};
        platform::CommandResponder respond = [answers](CommandReply r) {
            answers->add(std::move(r));
        };
        if (!invoke_handler(context, c, respond)) {
            return "declined";
        }
        if (!answers->wait_first()) {
            ADD_FAILURE() << "no answer to " << c.command;
            return "<none>";
        }
        EXPECT_EQ(answers->count(), 1u);
        return text_of(answers->replies.front());
    }
    std::string reject(std::string_view text) { return "reject " + std::string(text); }

    // Starts the service and lets the status watch of the start take its first look, so that
    // a status set afterwards changes only through the command under test.
    void start() {
        ASSERT_TRUE(start_backend(app, config()));
        for (int i = 0; i < 2; ++i) {
            std::promise<void> ran;
            runtime.spawn(mark(&ran));
            ran.get_future().wait();
        }
    }
    static boost::asio::awaitable<void> mark(std::promise<void>* ran) {
        ran->set_value();
        co_return;
    }
    std::optional<Config> stored() {
        auto c = load_config(config_path(dir / "data"));
        return c && *c ? std::optional<Config>(**c) : std::nullopt;
    }
    std::size_t logged(std::string_view message) { return logs.with_message(message).size(); }
    fs::path target() const { return dir / "target"; }

    std::shared_ptr<CommandContext> context = std::make_shared<CommandContext>(app);
};

// A process list with no other firewall product in it.
class NoProducts final : public platform::ProcessRunner {
public:
    Result<platform::ProcessOutput> run(std::string_view,
                                        std::span<const std::string>) const override {
        return platform::ProcessOutput{0, ""};
    }
};

constexpr std::string_view kTwoDevices =
    R"([{"fingerprint":"aa","display_name":"Pixel 8","folder_name":"Pixel 8",)"
    R"("paired_at":"2026-01-02T03:04:05Z","last_seen":"2026-02-01T00:00:00Z"},)"
    R"({"fingerprint":"bb","display_name":"iPhone","folder_name":"iPhone",)"
    R"("paired_at":"2026-01-03T00:00:00Z"}])";
constexpr std::string_view kOneDevice =
    R"([{"fingerprint":"aa","display_name":"Pixel 8","folder_name":"Pixel 8",)"
    R"("paired_at":"2026-01-02T03:04:05Z"}])";

// The dispatch.

TEST_F(Commands, EveryNameOfTheTableIsHandledAndNothingElse) {
    for (const auto& name : kAllCommands) {
        EXPECT_TRUE(is_command(name)) << name;
    }
    for (std::string name : {"Get_Status", "GET_STATUS", "get_status ", " get_status", "get status",
                             "", "getStatus", "plugin:app|version", "get_statu"}) {
        auto answers = std::make_shared<Answers>();
        platform::CommandCall c{"main", name, json::Json::object()};
        platform::CommandResponder respond = [answers](CommandReply r) {
            answers->add(std::move(r));
        };
        EXPECT_FALSE(invoke_handler(context, c, respond)) << name;
        // Declined calls are left whole for the host's own rejection.
        EXPECT_TRUE(respond) << name;
        EXPECT_EQ(c.command, name);
        EXPECT_EQ(answers->count(), 0u);
    }
}

TEST_F(Commands, TheHostHandlerRejectsUnknownNamesOnce) {
    auto handler = make_command_handler(app);
    auto answers = std::make_shared<Answers>();
    handler(platform::CommandCall{"main", "Get_Status", json::Json::object()},
            [answers](CommandReply r) { answers->add(std::move(r)); });
    ASSERT_EQ(answers->count(), 1u);
    EXPECT_EQ(text_of(answers->replies[0]), "reject command Get_Status not found");
}

TEST_F(Commands, InlineCommandsAnswerBeforeTheDispatchReturns) {
    for (std::string name : {"get_status", "get_config", "get_locale", "list_devices",
                             "get_last_run", "pairing_stop"}) {
        auto answers = std::make_shared<Answers>();
        platform::CommandCall c{"main", name, json::Json::object()};
        platform::CommandResponder respond = [answers](CommandReply r) {
            answers->add(std::move(r));
        };
        ASSERT_TRUE(invoke_handler(context, c, respond));
        EXPECT_EQ(answers->count(), 1u) << name;
    }
}

struct ArgCase {
    std::string command;
    json::Json args;
    std::string expected;  // the answer's text, or "extraction <key>"
};

TEST_F(Commands, ArgumentExtraction) {
    using J = json::Json;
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
    app->shown_status.with([](DisplayStatus& s) { s = DisplayStatus{DisplayStatus::Starting{}}; });
    EXPECT_TRUE(call("remove_device", {{"fingerprint", 1}}).starts_with("reject invalid args"));
    EXPECT_EQ(shown(), DisplayStatus{DisplayStatus::Starting{}});
}

// Replies and their one answer.

TEST(ReplyOnce, AnswersExactlyOnceWhateverHappens) {
    std::vector<std::string> answers;
    auto respond = [&](CommandReply r) { answers.push_back(text_of(r)); };
    {
        ReplyOnce reply(respond);
        reply.send(json::Json(1));
        reply.send(json::Json(2));
    }
    { ReplyOnce unanswered(respond); }
    {
        ReplyOnce first(respond);
        ReplyOnce moved(std::move(first));
        moved.send(fail(std::string("no")));
    }
    EXPECT_EQ(answers,
              (std::vector<std::string>{"1", "reject " + std::string(kNoReplyText), "reject no"}));
}

TEST(ReplyOnce, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
    std::vector<std::string> answers;
    auto respond = [&](CommandReply r) { answers.push_back(text_of(r)); };
    json::Json reply = json::Json::object();
    reply["target_dir"] = std::string(
        "/home/a\xff"
        "b");
    ReplyOnce(respond).send(reply);
    ReplyOnce(respond).send(fail(std::string("Cannot open /x\xfe")));
    EXPECT_EQ(answers, (std::vector<std::string>{"{\"target_dir\":\"/home/a\xEF\xBF\xBD"
                                                 "b\"}",
                                                 "reject Cannot open /x\xEF\xBF\xBD"}));
}

// Status, settings view and wizard defaults.

TEST_F(Commands, GetStatusRepliesTheShownStatus) {
    EXPECT_EQ(call("get_status"), R"({"state":"starting"})");
    start();
    EXPECT_EQ(call("get_status"), R"({"state":"unpaired"})");
}

TEST_F(Commands, GetConfigAndWizardDefaults) {
    EXPECT_EQ(call("get_config"), "null");
    const std::string defaults = call("wizard_defaults");
    EXPECT_TRUE(defaults.ends_with(R"(","configured":false})")) << defaults;
    EXPECT_EQ(logged("wizard_defaults invoked"), 1u);

    write_file(config_path(dir / "data"), "{not json");
    EXPECT_EQ(call("get_config"), "null");
    EXPECT_EQ(call("wizard_defaults"), defaults);

    write_config(Config{"/srv/ph\"otos", "PC \u00e4", 9000, FolderLayout::day});
    EXPECT_EQ(call("get_config"),
              "{\"target_dir\":\"/srv/ph\\\"otos\",\"server_name\":\"PC \u00e4\","
              "\"day_folders\":true}");
    EXPECT_EQ(call("wizard_defaults"),
              "{\"target_dir\":\"/srv/ph\\\"otos\",\"server_name\":\"PC \u00e4\","
              "\"configured\":true}");
    write_config(Config{"/srv/p", "PC", 9000, FolderLayout::month});
    EXPECT_EQ(call("get_config"),
              R"({"target_dir":"/srv/p","server_name":"PC","day_folders":false})");
}

TEST_F(Commands, TargetInOneDriveTrimsFirst) {
    ASSERT_EQ(setenv("OneDrive", "/home/u/OneDrive", 1), 0);
    EXPECT_EQ(call("target_in_onedrive", {{"path", " \u3000/home/u/OneDrive/Bilder\t"}}), "true");
    EXPECT_EQ(call("target_in_onedrive", {{"path", "/home/u/Pictures"}}), "false");
    EXPECT_EQ(call("target_in_onedrive", {{"path", ""}}), "false");
    unsetenv("OneDrive");
}

// Pairing.

TEST_F(Commands, PairingWithoutAServiceIsRejected) {
    EXPECT_EQ(call("pairing_start"), reject(kNotRunning));
    EXPECT_EQ(call("pairing_stop"), reject(kNotRunning));
    EXPECT_EQ(logged("pairing_start invoked"), 1u);
}

TEST_F(Commands, PairingStartOffersTheRunningServiceAndOnlyTheLatestTokenStays) {
    start();
    const std::string first = call("pairing_start");
    const std::string second = call("pairing_start");
    const auto reply = json::Json::parse(second);

    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"svg", "pair_url", "payload_json", "server_name",
                                              "port", "hints", "fingerprint"}));
    EXPECT_EQ(reply["port"], running_port());
    EXPECT_EQ(reply["server_name"], "Test PC");
    EXPECT_EQ(reply["fingerprint"], running_core()->identity.fingerprint);
    EXPECT_NE(reply["svg"].get<std::string>().find("<svg"), std::string::npos);
    auto payload = payload_from_link(reply["pair_url"].get<std::string>());
    ASSERT_TRUE(payload);
    EXPECT_EQ(reply["payload_json"], pairing_payload_json(*payload));
    EXPECT_EQ(reply["hints"], payload->hints);

    const auto first_token =
        payload_from_link(json::Json::parse(first)["pair_url"].get<std::string>())->token;
    auto core_state = running_core();
    auto now = core_state->clock->monotonic_now();
    core_state->pairing.with([&](PairingTokens& t) {
        EXPECT_FALSE(peek_pairing_token(t, first_token, now));
        EXPECT_TRUE(peek_pairing_token(t, payload->token, now));
    });

    EXPECT_EQ(call("pairing_stop"), "null");
    core_state->pairing.with([](PairingTokens& t) { EXPECT_TRUE(t.pending.empty()); });
}

TEST_F(Commands, PairingPayloadJsonWritesAnEmptyHintListAsAnArray) {
    PairingPayload payload{1, "PC \"a\"", "fp", "tok", {}};
    EXPECT_EQ(pairing_payload_json(payload),
              R"({"v":1,"name":"PC \"a\"","fp":"fp","token":"tok","hints":[]})");
    payload.hints = {"10.0.0.2:8737", "192.168.1.4:8737"};
    EXPECT_EQ(pairing_payload_json(payload), R"({"v":1,"name":"PC \"a\"","fp":"fp","token":"tok",)"
                                             R"("hints":["10.0.0.2:8737","192.168.1.4:8737"]})");
}

// Devices.

TEST_F(Commands, RemoveDevice) {
    EXPECT_EQ(call("remove_device", {{"fingerprint", "aa"}}), reject(kNotRunning));
    EXPECT_EQ(shown(), DisplayStatus{DisplayStatus::Starting{}});

    write_devices(kOneDevice);
    start();
    auto stale = [&] {
        app->shown_status.with(
            [](DisplayStatus& s) { s = DisplayStatus{DisplayStatus::Starting{}}; });
    };
    stale();
    EXPECT_EQ(call("remove_device", {{"fingerprint", "zz"}}), "false");
    // The status was evaluated again all the same.
    EXPECT_NE(shown(), DisplayStatus{DisplayStatus::Starting{}});

    stale();
    EXPECT_EQ(call("remove_device", {{"fingerprint", "aa"}}), "true");
    EXPECT_EQ(shown(), DisplayStatus{DisplayStatus::Unpaired{}});
    EXPECT_EQ(read_file(dir / "data" / "paired_devices.json").find("\"aa\""), std::string::npos);
}

TEST_F(Commands, ListDevices) {
    EXPECT_EQ(call("list_devices"), "[]");
    write_devices(kTwoDevices);
    start();
    EXPECT_EQ(call("list_devices"),
              R"([{"fingerprint":"aa","display_name":"Pixel 8","folder_name":"Pixel 8",)"
              R"("paired_at":"2026-01-02T03:04:05Z","last_seen":"2026-02-01T00:00:00Z"},)"
              R"({"fingerprint":"bb","display_name":"iPhone","folder_name":"iPhone",)"
              R"("paired_at":"2026-01-03T00:00:00Z"}])");
}

TEST_F(Commands, GetLastRun) {
    EXPECT_EQ(call("get_last_run"), "null");
    app->run_tracker.with([](RunTracker& t) {
        t.last_run = LastRun{"Pixel \"8\"", 12, "/t/Pixel 8", 1767225600123};
    });
    EXPECT_EQ(call("get_last_run"), R"({"device":"Pixel \"8\"","count":12,"path":"/t/Pixel 8",)"
                                    R"("finished_at_ms":1767225600123})");
}

// Folders.

TEST_F(Commands, OpenLogFolderCreatesAndOpensTheLogsFolder) {
    EXPECT_EQ(call("open_log_folder"), "null");
    EXPECT_TRUE(fs::is_directory(dir / "data" / "logs"));
    host->fake_opener().fail_with(IoError::other("no handler for inode/directory"));
    EXPECT_EQ(call("open_log_folder"), reject("no handler for inode/directory"));
    EXPECT_EQ(host->fake_opener().opened_paths(),
              (std::vector<fs::path>{dir / "data" / "logs", dir / "data" / "logs"}));
}

TEST_F(Commands, OpenTargetFolderChoosesTheFolder) {
    EXPECT_EQ(call("open_target_folder"), reject(kNotConfigured));
    write_file(config_path(dir / "data"), "[");
    EXPECT_EQ(call("open_target_folder"), reject(kNotConfigured));
    EXPECT_TRUE(host->fake_opener().opened_paths().empty());

    write_config(config());
    // No service: the target folder, created first.
    EXPECT_EQ(call("open_target_folder"), "null");
    EXPECT_TRUE(fs::is_directory(target()));

    write_devices(kOneDevice);
    start();
    // One phone whose folder is not there yet, then is.
    EXPECT_EQ(call("open_target_folder"), "null");
    fs::create_directories(target() / "Pixel 8");
    EXPECT_EQ(call("open_target_folder"), "null");
    // The target folder deleted meanwhile comes back.
    fs::remove_all(target());
    EXPECT_EQ(call("open_target_folder"), "null");
    EXPECT_TRUE(fs::is_directory(target()));
    EXPECT_EQ(host->fake_opener().opened_paths(),
              (std::vector<fs::path>{target(), target(), target() / "Pixel 8", target()}));
}

TEST_F(Commands, OpenTargetFolderWithTwoPhonesOpensTheTargetAndNamesAFailure) {
    write_config(config());
    write_devices(kTwoDevices);
    start();
    fs::create_directories(target() / "Pixel 8");
    fs::create_directories(target() / "iPhone");
    EXPECT_EQ(call("open_target_folder"), "null");
    host->fake_opener().fail_with(IoError::other("no file manager"));
    EXPECT_EQ(call("open_target_folder"),
              reject("Cannot open " + target().string() + ": no file manager"));
    EXPECT_EQ(host->fake_opener().opened_paths(), (std::vector<fs::path>{target(), target()}));
}

// The wizard.

TEST_F(Commands, WizardSaveChecksAndStores) {
    struct Case {
        std::string target;
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "", reject(kTargetDir)},
        {" \t", "PC", reject(kTargetDir)},
        {(dir / "w").string(), "  ", reject(kServerName)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("wizard_save",
                       {{"targetDir", c.target}, {"serverName", c.name}, {"dayFolders", false}}),
                  c.expected);
    }
    EXPECT_FALSE(stored());
    EXPECT_FALSE(fs::exists(dir / "w"));
    // The raw arguments are logged first, also for calls that are then rejected.
    const auto lines = logs.with_message("wizard_save invoked");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(marvolin::testing::LogCapture::field(lines[1], "target_dir"), " \t");
    EXPECT_EQ(marvolin::testing::LogCapture::field(lines[1], "day_folders"), "false");

    // Over a corrupt file the port is the default; over a stored one it stays.
    write_file(config_path(dir / "data"), "{");
    EXPECT_EQ(call("wizard_save", {{"targetDir", "  " + (dir / "w").string() + " "},
                                   {"serverName", "\u00a0My PC "},
                                   {"dayFolders", true}}),
              "null");
    EXPECT_EQ(stored(), (Config{dir / "w", "My PC", 8737, FolderLayout::day}));
    EXPECT_TRUE(fs::is_directory(dir / "w"));
    EXPECT_FALSE(fs::exists(dir / "w" / ".marvolin-write-probe"));

    write_config(Config{"/old", "Old", 9123, FolderLayout::day});
    EXPECT_EQ(
        call("wizard_save",
             {{"targetDir", (dir / "w").string()}, {"serverName", "New"}, {"dayFolders", false}}),
        "null");
    EXPECT_EQ(stored(), (Config{dir / "w", "New", 9123, FolderLayout::month}));
    // Only stored: no service was started.
    EXPECT_EQ(core->opens(), 0);
}

TEST_F(Commands, WizardSaveFailures) {
    write_file(dir / "file", "x");
    EXPECT_TRUE(call("wizard_save", {{"targetDir", (dir / "file" / "sub").string()},
                                     {"serverName", "PC"},
                                     {"dayFolders", false}})
                    .starts_with("reject Cannot create the target folder: "));
    fs::create_directories(dir / "w" / ".marvolin-write-probe");
    EXPECT_TRUE(
        call("wizard_save",
             {{"targetDir", (dir / "w").string()}, {"serverName", "PC"}, {"dayFolders", false}})
            .starts_with("reject Cannot write to the target folder: "));
    EXPECT_FALSE(stored());

    // The data folder is a file: the settings cannot be saved.
    write_file(dir / "data", "x");
    EXPECT_TRUE(
        call("wizard_save",
             {{"targetDir", (dir / "w2").string()}, {"serverName", "PC"}, {"dayFolders", false}})
            .starts_with("reject Cannot save the settings: "));
}

TEST_F(Commands, WizardStart) {
    EXPECT_EQ(call("wizard_start"), reject(kNotRunning));
    EXPECT_EQ(logged("wizard_start invoked"), 1u);
    write_config(config());
    EXPECT_EQ(call("wizard_start"), "null");
    EXPECT_NE(running_port(), 0);
    EXPECT_EQ(call("wizard_start"), "null");
    EXPECT_EQ(core->opens(), 1);
}

TEST_F(Commands, WizardStartRejectsWithTheStartFailure) {
    write_config(config());
    write_devices("[");
    const std::string got = call("wizard_start");
    EXPECT_TRUE(got.starts_with("reject could not read paired_devices.json")) << got;
}

// The settings change.

TEST_F(Commands, SaveSettingsChecksInOrder) {
    struct Case {
        std::string target;
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"   ", "", reject(kTargetDir)},
        {"/x", "\u2003", reject(kServerName)},
        {"/x", "PC", reject(kNotConfigured)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("save_settings", {{"targetDir", c.target}, {"serverName", c.name}}),
                  c.expected);
    }
    write_file(config_path(dir / "data"), "{");
    const std::string got = call("save_settings", {{"targetDir", "/x"}, {"serverName", "PC"}});
    EXPECT_TRUE(got.starts_with("reject ")) << got;
    EXPECT_NE(got, reject(kNotConfigured));
    EXPECT_EQ(logged("save_settings invoked"), 0u);
}

TEST_F(Commands, SaveSettingsWithTheStoredValuesDoesNothing) {
    write_config(config());
    for (const std::string& t :
         {target().string(), "  " + target().string() + "/ ", target().string() + "//"}) {
        EXPECT_EQ(call("save_settings", {{"targetDir", t}, {"serverName", " Test PC\t"}}), "null");
    }
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_EQ(core->opens(), 0);
    EXPECT_EQ(logged("save_settings invoked"), 0u);
}

TEST_F(Commands, SaveSettingsOnAnUnwritableTargetKeepsTheSettings) {
    write_config(config());
    const auto before = read_file(config_path(dir / "data"));
    fs::create_directories(dir / "new" / ".write-probe");
    const std::string got =
        call("save_settings", {{"targetDir", (dir / "new").string()}, {"serverName", "PC"}});
    EXPECT_TRUE(got.starts_with("reject Cannot write to the target folder: Is a directory")) << got;
    write_file(dir / "file", "x");
    EXPECT_TRUE(
        call("save_settings", {{"targetDir", (dir / "file").string()}, {"serverName", "PC"}})
            .starts_with("reject Cannot create the target folder: "));
    EXPECT_EQ(read_file(config_path(dir / "data")), before);
    EXPECT_EQ(core->opens(), 0);
}

TEST_F(Commands, SaveSettingsStoresLogsAndRestarts) {
    write_config(Config{target(), "Test PC", 0, FolderLayout::day});
    start();
    EXPECT_EQ(call("save_settings",
                   {{"targetDir", " " + (dir / "new").string()}, {"serverName", "New PC "}}),
              "null");
    EXPECT_EQ(stored(), (Config{dir / "new", "New PC", 0, FolderLayout::day}));
    EXPECT_FALSE(fs::exists(dir / "new" / ".write-probe"));
    EXPECT_EQ(core->opens(), 2);
    EXPECT_EQ(running_core()->config.server_name, "New PC");
    const auto lines = logs.with_message("save_settings invoked");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(marvolin::testing::LogCapture::field(lines[0], "target"), (dir / "new").string());
    EXPECT_EQ(marvolin::testing::LogCapture::field(lines[0], "server_name"), "New PC");
}

TEST_F(Commands, SaveSettingsRepliesARestartFailureAndKeepsTheNewSettings) {
    write_config(config());
    start();
    write_devices("[");
    const std::string got =
        call("save_settings", {{"targetDir", (dir / "new").string()}, {"serverName", "PC"}});
    EXPECT_TRUE(got.starts_with("reject Server could not start: ")) << got;
    EXPECT_EQ(stored()->server_name, "PC");
}

// Folder layout and missing files.

TEST_F(Commands, SetFolderLayoutWithoutSettingsOrService) {
    EXPECT_EQ(call("set_folder_layout", {{"dayFolders", true}}), reject(kNotConfigured));
    write_file(config_path(dir / "data"), "{");
    const std::string got = call("set_folder_layout", {{"dayFolders", true}});
    EXPECT_TRUE(got.starts_with("reject ") && got != reject(kNotConfigured)) << got;
    // Layout unchanged and no service: nothing to re-sort on.
    write_config(config());
    EXPECT_EQ(call("set_folder_layout", {{"dayFolders", false}}), reject(kNotRunning));
    EXPECT_EQ(core->opens(), 0);
}

TEST_F(Commands, SetFolderLayoutUnchangedResortsWithoutARestart) {
    write_config(config());
    start();
    events->clear();
    EXPECT_EQ(call("set_folder_layout", {{"dayFolders", false}}),
              R"({"moved":0,"unchanged":0,"missing":0,"elsewhere":0,"errors":0})");
    EXPECT_EQ(core->opens(), 1);
}

TEST_F(Commands, SetFolderLayoutChangedSavesRestartsAndResorts) {
    write_config(config());
    start();
    EXPECT_EQ(call("set_folder_layout", {{"dayFolders", true}}),
              R"({"moved":0,"unchanged":0,"missing":0,"elsewhere":0,"errors":0})");
    EXPECT_EQ(stored()->folder_layout, FolderLayout::day);
    EXPECT_EQ(core->opens(), 2);
    EXPECT_EQ(running_core()->config.folder_layout, FolderLayout::day);
}

TEST_F(Commands, SetFolderLayoutWithAFailingRestartSendsNoProgress) {
    write_config(config());
    start();
    write_devices("[");
    events->clear();
    const std::string got = call("set_folder_layout", {{"dayFolders", true}});
    EXPECT_TRUE(got.starts_with("reject Server could not start: ")) << got;
    EXPECT_EQ(stored()->folder_layout, FolderLayout::day);
    EXPECT_TRUE(events->named("resort-progress").empty());
}

// What the two calls of the turn test share; coroutines get it as a parameter. Each call
// says it is done only once its turn has ended, since ending a turn uses the gate.
struct Turns {
    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> first_in;
    std::promise<void> release_first;
    std::promise<void> first_done;
    std::promise<void> second_done;

    void note(std::string s) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(s));
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return order;
    }
};

boost::asio::awaitable<void> first_turn(LayoutChangeGate* gate, Turns* turns) {
    {
        auto turn = co_await gate->enter();
        turns->note("first in");
        turns->first_in.set_value();
        turns->release_first.get_future().wait();
        turns->note("first out");
    }
    turns->first_done.set_value();
}

boost::asio::awaitable<void> second_turn(LayoutChangeGate* gate, Turns* turns) {
    {
        auto turn = co_await gate->enter();
        turns->note("second in");
    }
    turns->second_done.set_value();
}

TEST_F(Commands, LayoutChangesTakeTurns) {
    LayoutChangeGate gate(runtime.executor());
    Turns turns;
    runtime.spawn(first_turn(&gate, &turns));
    turns.first_in.get_future().wait();
    runtime.spawn(second_turn(&gate, &turns));
    EXPECT_EQ(turns.seen(), (std::vector<std::string>{"first in"}));
    turns.release_first.set_value();
    turns.first_done.get_future().wait();
    turns.second_done.get_future().wait();
    EXPECT_EQ(turns.seen(), (std::vector<std::string>{"first in", "first out", "second in"}));
}

TEST_F(Commands, MissingFiles) {
    EXPECT_EQ(call("missing_files", {{"forget", false}}), reject(kNotRunning));
    write_config(config());
    start();
    EXPECT_EQ(call("missing_files", {{"forget", false}}),
              R"({"missing":0,"forgotten":0,"unreachable":0})");
    EXPECT_EQ(call("missing_files", {{"forget", true}}),
              R"({"missing":0,"forgotten":0,"unreachable":0})");
}

TEST_F(Commands, FirewallAndHealthCommandsAreWiredToTheirBodies) {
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
    context = std::make_shared<CommandContext>(app);

    EXPECT_EQ(call("firewall_status"), R"("blocked")");
    EXPECT_TRUE(call("get_health").starts_with("[")) << call("get_health");
    // The helper run succeeds; the reply is the state read after it.
    EXPECT_EQ(call("firewall_allow"), R"("blocked")");
}

}  // namespace
}  // namespace marvolin::desktop
