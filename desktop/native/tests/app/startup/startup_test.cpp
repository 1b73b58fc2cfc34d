/*
 * Runs the whole start of the program, from arguments to exit code, with recording hooks in place
 * of the real steps. run_with ends its process, so the tests call it in a child and judge by exit
 * code and standard error; files on disk are what else the parent can read. The hooks append their
 * names to one string, and the builder prints it with the log when the event loop would start,
 * ending with 7. A missing "steps:" therefore means that the start ended earlier or took the
 * firewall helper's path. The helper's tests use real files and read its log afterwards.
 */
#include "app/startup/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/log/log_files.hpp"
#include "app/startup/start_instant.hpp"
#include "config.hpp"
#include "config/app_context.hpp"
#include "log_targets.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/log.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop {
namespace {

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

// The comparison is exact: upper case, a leading space or an added value make it another argument.
// Its position does not matter.
TEST(FirewallHelperArgument, MatchesOnlyTheWholeArgument) {
    struct Case {
        std::vector<std::string> args;
        bool helper;
    };
    const Case cases[] = {
        {{"marvolin-desktop", "--firewall-allow"}, true},
        {{"--firewall-allow"}, true},  // the program path counts too
        {{"marvolin-desktop", "--autostart", "--firewall-allow"}, true},
        {{"marvolin-desktop", "--Firewall-Allow"}, false},
        {{"marvolin-desktop", "--firewall-allow=1"}, false},
        {{"marvolin-desktop", " --firewall-allow"}, false},
        {{"marvolin-desktop"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_firewall_helper(c.args), c.helper) << c.args.back();
    }
}

// A variable that is set but empty counts as not set.
TEST(TestMode, NeedsANonEmptyValue) {
    platform::fake::FakeEnvironment env;
    EXPECT_FALSE(is_test_mode(env));
    env.set("MARVOLIN_E2E", "");
    EXPECT_FALSE(is_test_mode(env));
    env.set("MARVOLIN_E2E", "1");
    EXPECT_TRUE(is_test_mode(env));
}

// Tells on standard error, when the event loop would start, which steps ran and what the log
// file holds by then; the process then ends with code 7.
class TellingBuilder final : public ApplicationBuilder {
public:
    // Holds the steps by reference: the hooks go on adding to the same string after the builder is
    // made.
    TellingBuilder(std::string& steps, std::function<std::string()> log_text, std::string wait_for)
        : steps_(steps), log_text_(std::move(log_text)), wait_for_(std::move(wait_for)) {}

    void add_single_instance(const std::filesystem::path& gate_place) override {
        steps_ += " single(" + gate_place.string() + ")";
    }
    void add_plugins() override { steps_ += " plugins"; }
    void manage_app_state(const std::filesystem::path& data_dir) override {
        steps_ += " state(" + data_dir.string() + ")";
    }
    void set_handlers() override { steps_ += " handlers"; }
    // The identifier is recorded to show that the one from the context arrives here unchanged. An
    // error is returned, not thrown, and becomes the fatal message of the build.
    Result<void, std::string> build(const BuiltContext& context) override {
        steps_ += " build(" + context.identifier + ")";
        if (build_error) {
            return fail(*build_error);
        }
        return {};
    }
    Result<int, std::string> run() override {
        steps_ += " run";
        // A setup failure comes out of run(), not build(), and it returns before anything is told.
        // That is why the fatal cases can require that "steps:" is missing.
        if (setup_error) {
            return fail(*setup_error);
        }
        // The log writer works on its own thread: a flush waits for what was logged so far.
        log::flush(std::chrono::seconds(30));
        const std::string log = log_text_();
        // Says which line was missing, so a failed match on the output explains itself; the
        // telling goes on all the same.
        if (log.find(wait_for_) == std::string::npos) {
            std::fprintf(stderr, "no line \"%s\" in the log after 30 s\n", wait_for_.c_str());
        }
        // Standard error carries the result because the child's memory, including the steps and
        // the fake log file, is lost to the parent.
        std::fprintf(stderr, "steps:%s\nlog:\n%s", steps_.c_str(), log.c_str());
        return 7;
    }

    std::optional<std::string> build_error;
    std::optional<std::string> setup_error;

private:
    std::string& steps_;
    std::function<std::string()> log_text_;
    std::string wait_for_;
};

class Startup : public ::testing::Test {
protected:
    // The child sees this variable too, so the start under test puts its data and logs into the
    // test's folder.
    void SetUp() override { ::setenv("MARVOLIN_DATA_DIR", data.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("MARVOLIN_DATA_DIR"); }

    // The date is the fake clock's, the one the program gets as well; the real date could name
    // another file.
    std::string log_path() const {
        auto today = std::chrono::floor<std::chrono::days>(fakes.clock->system_now());
        return (data / "logs" / logging::daily_log_name(today)).string();
    }

    // Makes hooks that record instead of acting. They capture the fixture and read its error
    // fields when called, so a test can set an error after making them. The argument is the log
    // line the builder looks for before it tells.
    StartupHooks hooks(std::string wait_for = "Marvolin desktop starting") {
        return StartupHooks{
            .add_firewall_rule = [this](std::uint16_t port) -> Result<void, FirewallHelperError> {
                if (firewall_error) {
                    // Returned before the port is logged, so a failed run has no "test hook" line
                    // of its own.
                    return fail(*firewall_error);
                }
                // The port the helper was asked for, in its log.
                log::info(log_target::shell, "test hook", {log::number("port", port)});
                return {};
            },
            .build_context = [this]() -> BuiltContext {
                steps += " context";
                if (context_error) {
                    // This hook reports failure by throwing, unlike the others; the start has to
                    // turn the exception into its fatal message.
                    throw std::runtime_error(*context_error);
                }
                // Adds to the steps just when the instant is missing. The expected text has no
                // such note, so the order test also proves that the instant is stored before the
                // context is built.
                if (!start_instant()) {
                    steps += " (no start instant)";
                }
                // No context object is needed here: what the tests look at is the identifier.
                return BuiltContext{nullptr, "app.marvolin"};
            },
            .start_gate =
                [this](std::string_view id, const std::filesystem::path& dir) {
                    steps += " gate(" + std::string(id) + "," + dir.string() + ")";
                    // A fixed path that turns up again as "single(/run/gate)", which proves that
                    // the gate's result is handed to the builder.
                    return std::filesystem::path("/run/gate");
                },
            .hold_data_folder =
                [this](const std::filesystem::path& dir) {
                    steps += " data(" + dir.string() + ")";
                },
            .make_builder =
                [this, wait_for] {
                    auto b = std::make_unique<TellingBuilder>(
                        steps, [this] { return fakes.files->contents(log_path()); }, wait_for);
                    // The errors are copied now, when the start asks for its builder.
                    b->build_error = build_error;
                    b->setup_error = setup_error;
                    return b;
                },
        };
    }

    // Does not come back: the start ends the process, so calls belong inside EXPECT_EXIT.
    void run(std::vector<std::string> args, StartupHooks h) { run_with(args, fakes.platform(), h); }

    testing::TempDir data;
    platform::fake::FakePlatform fakes;
    std::string steps;
    std::optional<FirewallHelperError> firewall_error;
    std::optional<std::string> context_error, build_error, setup_error;
};

// The context comes first because the gate needs its identifier. Gate and data folder are then
// taken before the plugins and the state, so a start that has to give way has not touched the
// state yet. The steps are matched as one text, so a swapped or added step fails.
TEST_F(Startup, RunsTheStepsInOrderAndLogsTheStart) {
    fakes.package = std::make_shared<platform::fake::FakePackageIdentity>(true);
    EXPECT_EXIT(
        run({"marvolin-desktop"}, hooks()), ExitedWithCode(7),
        AllOf(HasSubstr("steps: context gate(app.marvolin," + data.path().string() + ") data(" +
                        data.path().string() + ") single(/run/gate) plugins state(" +
                        data.path().string() + ") handlers build(app.marvolin) run\n"),
              HasSubstr(" INFO marvolin_desktop_lib: Marvolin desktop starting "
                        "version=\"1.0.12\" data_dir=" +
                        data.path().string() + " packaged=true\n"),
              Not(HasSubstr("e2e mode")), Not(HasSubstr("firewall helper"))));
    // Made by the child, and visible here because it is on the real disk, unlike the log's
    // content.
    EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
}

TEST_F(Startup, MakesTheDataAndLogFoldersItsOwnersAloneAndLeavesExistingOnesAsTheyAre) {
    namespace fs = std::filesystem;
    const auto mode = [](const fs::path& p) {
        return fs::status(p).permissions() & fs::perms::mask;
    };
    // Two missing levels below the test's folder, so the start has to create the parents as well.
    const fs::path fresh = data / "fresh" / "Marvolin";
    ::setenv("MARVOLIN_DATA_DIR", fresh.c_str(), 1);
    // The log is written elsewhere than the fixture looks, so the run waits for no line.
    EXPECT_EXIT(run({"marvolin-desktop"}, hooks("")), ExitedWithCode(7), HasSubstr("steps:"));
    // owner_all is 0700: nobody but the owner may read, write or enter.
    EXPECT_EQ(mode(fresh), fs::perms::owner_all);
    EXPECT_EQ(mode(fresh / "logs"), fs::perms::owner_all);

    // A folder the user has opened up stays so.
    ::setenv("MARVOLIN_DATA_DIR", data.path().c_str(), 1);
    // 0755 lets others read, which the start would have to narrow if it set the mode on existing
    // folders. The same start runs again, now on a folder that is already there.
    fs::permissions(data.path(), fs::perms(0755));
    EXPECT_EXIT(run({"marvolin-desktop"}, hooks()), ExitedWithCode(7), HasSubstr("steps:"));
    EXPECT_EQ(mode(data.path()), fs::perms(0755));
}

// The data folder is held in both modes, as two processes on one folder would disturb each other
// in a test too. The second round sets the variable to the empty text and must behave like a
// normal start.
TEST_F(Startup, TestModeLeavesOutTheGateAndTheSingleInstanceButNotTheDataLock) {
    for (auto [value, test_mode] : {std::pair{"1", true}, std::pair{"", false}}) {
        fakes.environment->set("MARVOLIN_E2E", value);
        const std::string e2e =
            " INFO marvolin_desktop_lib: e2e mode: no windows, no single-instance lock, no "
            "self-update, no firewall check\n";
        if (test_mode) {
            // The gate would stand between "context" and "data", and the single instance before
            // "plugins"; matching the neighbours directly shows that both are left out.
            EXPECT_EXIT(
                run({"marvolin-desktop"}, hooks("e2e mode")), ExitedWithCode(7),
                AllOf(HasSubstr("steps: context data(" + data.path().string() + ") plugins state("),
                      HasSubstr(e2e)));
        } else {
            EXPECT_EXIT(
                run({"marvolin-desktop"}, hooks()), ExitedWithCode(7),
                AllOf(HasSubstr("steps: context gate(app.marvolin,"),
                      HasSubstr(") single(/run/gate) plugins"), Not(HasSubstr("e2e mode"))));
        }
    }
}

// 8388608 is 8 * 1024 * 1024 bytes, the 8 MiB that the thread's error message names.
TEST_F(Startup, TheContextThreadHasItsStackAndName) {
    auto h = hooks();
    // Wraps the original hook, copied into the capture. Its note lands between "context" and
    // "gate", so the builder is made after the context is finished and before the gate is taken.
    h.make_builder = [this, make = h.make_builder] {
        steps += " thread(" + fakes.threads->last_name() + "," +
                 std::to_string(fakes.threads->last_stack_bytes()) + ")";
        return make();
    };
    EXPECT_EXIT(run({"marvolin-desktop"}, h), ExitedWithCode(7),
                HasSubstr("steps: context thread(app-context,8388608) gate"));
}

// The causes sit at different points of the start: the thread, the context, the build, the setup
// and the log file. They share the exit code, so the message is what tells them apart.
TEST_F(Startup, FatalErrorsEndWith101AndTheirMessage) {
    struct Case {
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[&] { fakes.threads->fail_with("Resource temporarily unavailable (os error 11)"); },
         "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error "
         "11)\n"},
        {[&] { context_error = "version text does not parse"; },
         "the generated application context failed during its creation: version text does not "
         "parse\n"},
        {[&] { build_error = "no display"; }, "error while building Marvolin: no display\n"},
        {[&] { setup_error = "tray failed"; }, "Failed to setup app: tray failed\n"},
        {[&] { fakes.files->refuse(log_path()); }, "initializing rolling file appender failed"},
    };
    for (const Case& c : cases) {
        // Fresh fakes and cleared errors for each case, since a refusal left over from the one
        // before would end the start too early. The arranging functions capture by reference and
        // so act on the new fakes.
        fakes = {};
        context_error = build_error = setup_error = std::nullopt;
        c.arrange();
        EXPECT_EXIT(run({"marvolin-desktop"}, hooks()), ExitedWithCode(101),
                    AllOf(HasSubstr(c.message), Not(HasSubstr("steps:"))));
    }
}

// Replaces the recording hook by the real build, so "context" is missing from the steps and "gate"
// comes first. The identifier in the gate is now the one from the real configuration.
TEST_F(Startup, TheRealContextBuildRunsOnTheContextThreadAndItsFailureIsFatal) {
    auto h = hooks();
    h.build_context = [] {
        auto context = std::make_shared<const config::AppContext>(
            config::build_app_context(EmbeddedAssetTable{}));
        return BuiltContext{context, context->config.identifier};
    };
    EXPECT_EXIT(run({"marvolin-desktop"}, h), ExitedWithCode(7),
                HasSubstr("steps: gate(app.marvolin,"));

    // "1.0" has two parts and is refused as a version. The error arises on the context thread, yet
    // it ends the process with the same message as an error thrown by the hook.
    h.build_context = [] {
        auto context = std::make_shared<const config::AppContext>(
            config::build_app_context(EmbeddedAssetTable{}, "1.0"));
        return BuiltContext{context, context->config.identifier};
    };
    EXPECT_EXIT(run({"marvolin-desktop"}, h), ExitedWithCode(101),
                AllOf(HasSubstr("the generated application context failed during its creation: "
                                "the package version \"1.0\" does not parse"),
                      Not(HasSubstr("steps:"))));
}

// The helper writes through the real files, since its log must be on disk when it exits.
class FirewallHelper : public Startup {
protected:
    // The base class has to set the data folder first. Then just the file opener is exchanged;
    // clock, threads and the rest stay fake, so the log's name still follows the fake date.
    void SetUp() override {
        Startup::SetUp();
        fakes_platform = fakes.platform();
        fakes_platform.files = std::make_shared<platform::linux_os::AppendFileOpenerImpl>();
    }
    std::string log_text() const {
        auto today = std::chrono::floor<std::chrono::days>(fakes.clock->system_now());
        return testing::read_file(data / "logs" / logging::daily_log_name(today));
    }
    // A copy with the real opener, passed to run_with in place of the fixture's usual platform.
    platform::Platform fakes_platform;
};

// The exit code is all the parent process learns: 0 for a rule that was added, 1 for a failure, 2
// for a declined authorization. The log must be complete by then, and the desktop's own starting
// line must not appear, because the helper never gets as far as building the application.
TEST_F(FirewallHelper, ExitsWithTheRulesOutcomeAfterFlushingTheLog) {
    const std::string starting =
        " INFO marvolin_desktop_lib: Marvolin firewall helper starting version=\"1.0.12\"\n";
    std::vector<std::string> args{"marvolin-desktop", "--firewall-allow", "--firewall-port=40123"};

    EXPECT_EXIT(run_with(args, fakes_platform, hooks()), ExitedWithCode(0),
                Not(HasSubstr("steps:")));
    auto log = log_text();
    EXPECT_THAT(log, HasSubstr(starting));
    EXPECT_THAT(log, HasSubstr("test hook port=40123\n"));
    EXPECT_THAT(log, Not(HasSubstr("firewall helper failed")));
    EXPECT_THAT(log, Not(HasSubstr("Marvolin desktop starting")));

    // Set in the parent before the child starts, so the child's hook finds it.
    firewall_error = FirewallHelperError{FirewallHelperError::Kind::failed, "access denied"};
    EXPECT_EXIT(run_with(args, fakes_platform, hooks()), ExitedWithCode(1),
                Not(HasSubstr("steps:")));
    log = log_text();
    // Both runs appended to the same daily file.
    EXPECT_NE(log.find(starting), log.rfind(starting));
    EXPECT_THAT(
        log, HasSubstr("ERROR marvolin_desktop_lib: firewall helper failed error=access denied\n"));

    // The parent tells a declined authorization by the exit code.
    firewall_error = FirewallHelperError{FirewallHelperError::Kind::cancelled, "Not Authorized"};
    EXPECT_EXIT(run_with(args, fakes_platform, hooks()), ExitedWithCode(2),
                Not(HasSubstr("steps:")));
    EXPECT_THAT(log_text(), HasSubstr("firewall helper failed error=Not Authorized\n"));
}

// The argument decides if it is present, and the settings are asked only without it. A malformed
// one does not fall back to the configured 18000, although that port is available in the second
// run; it ends with 1 and names the argument in the log.
TEST_F(FirewallHelper, WithoutAPortArgumentTheConfiguredPortAndAMalformedOneFails) {
    ASSERT_TRUE(save_config(config_path(data.path()), Config{data.path(), "PC", 18000}));
    const std::vector<std::string> plain{"marvolin-desktop", "--firewall-allow"};
    EXPECT_EXIT(run_with(plain, fakes_platform, hooks()), ExitedWithCode(0),
                Not(HasSubstr("steps:")));
    EXPECT_THAT(log_text(), HasSubstr("test hook port=18000\n"));

    const std::vector<std::string> malformed{"marvolin-desktop", "--firewall-allow",
                                             "--firewall-port=x"};
    EXPECT_EXIT(run_with(malformed, fakes_platform, hooks()), ExitedWithCode(1),
                Not(HasSubstr("steps:")));
    EXPECT_THAT(log_text(),
                HasSubstr("firewall helper failed error=not a port: --firewall-port=x\n"));
}

}  // namespace
}  // namespace marvolin::desktop
