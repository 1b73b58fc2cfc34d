/*
 * Runs the update path from the feed to the installer, and the pieces built around it. The fixture
 * serves a signed package and a feed from memory, so a run goes through the real feed component,
 * the download and the signature check and ends in a recorded install. Around the install a marker
 * file is written, kept on success and deleted on failure; the last tests read it back at
 * start-up. The schedule, the user's check and the sharing of runs are tested apart, with scripted
 * results and a fake sleeper in place of a feed.
 */
#include "app/updates/update.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <map>

#include "../../update/minisign_keys.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_window_host.hpp"
#include "support/base64.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "update/url.hpp"

namespace marvolin::desktop {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace fake = platform::fake;
using namespace std::chrono_literals;

constexpr std::string_view kFeedUrl = "https://updates.test/marvolin/latest.json";
constexpr std::string_view kPackageUrl = "https://updates.test/marvolin/1.0.13/marvolin-desktop";

// Answers by address; every request is kept.
class FakeHttpClient final : public platform::HttpClient {
public:
    Result<platform::HttpResponse, std::string> get(const platform::HttpGet& request) override {
        requests.push_back(request);
        auto it = answers.find(request.url);
        // An address without an answer gives 404, so a test makes the package vanish by erasing
        // its entry.
        if (it == answers.end()) {
            return platform::HttpResponse{404, "not here"};
        }
        return it->second;
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const auto& r : requests) {
            out.push_back(r.url);
        }
        return out;
    }

    std::map<std::string, platform::HttpResponse, std::less<>> answers;
    std::vector<platform::HttpGet> requests;
};

class FakeInstaller final : public platform::UpdateInstaller {
public:
    Result<void, std::string> install(std::string_view version, std::string_view program) override {
        // Recorded before the failure is looked at, so a refused install is in the list too. The
        // failure test below has to allow for that.
        installed.emplace_back(version, program);
        if (failure) {
            return fail(*failure);
        }
        return {};
    }
    std::optional<std::string> failure;
    std::vector<std::pair<std::string, std::string>> installed;
};

// The real updater component over a scripted feed and package, with its install stood in.
class RunUpdateTest : public ::testing::Test {
protected:
    // The order matters: the package must be on disk before it can be signed, and the signature
    // must exist before serve_feed copies it into the feed.
    RunUpdateTest() {
        marvolin::testing::write_file(dir / "package", package);
        signature = keys.sign(dir / "package", false);
        fs::create_directories(data_dir);
        serve_feed("1.0.13");
        http->answers[std::string(kPackageUrl)] = platform::HttpResponse{200, package};
    }

    // The feed carries the signature as it is at the time of the call. A repeated call for the
    // same address replaces the earlier document.
    void serve_feed(std::string_view version, std::string_view feed_url = kFeedUrl) {
        json::Json doc = {
            {"version", version},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", signature}}}}}};
        http->answers[std::string(feed_url)] = platform::HttpResponse{200, doc.dump()};
    }

    // The component is told that 1.0.12 is running, so the default feed with 1.0.13 offers an
    // update and a feed with 1.0.12 offers none. Built anew for each run, with the fakes shared,
    // so that changes made by a test take effect.
    UpdateRunInputs inputs() {
        return UpdateRunInputs{
            data_dir, env,
            update::UpdaterSettings{{std::string(kFeedUrl)}, keys.settings_pubkey(), "passive"},
            std::make_shared<update::FeedUpdaterComponent>("1.0.12", http, installer)};
    }
    fs::path marker() const { return data_dir / "update-relaunch"; }

    // Declared before keys and data_dir, which are both initialised from it. As members are
    // destroyed in reverse order, the folder also outlasts them.
    marvolin::testing::TempDir dir;
    marvolin::testing::LogCapture logs;
    testing::MinisignKeys keys{dir / "keys", "release"};
    std::string package = "new program " + std::string(3000, 'p');
    std::string signature;
    fs::path data_dir = dir / "data";
    std::shared_ptr<fake::FakeEnvironment> env = std::make_shared<fake::FakeEnvironment>();
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
};

TEST_F(RunUpdateTest, EndpointOverrideTable) {
    const std::string other = "https://mirror.test/latest.json";
    // Both feeds offer the version already running, so an accepted address leads to one feed
    // request and no download.
    serve_feed("1.0.12");
    serve_feed("1.0.12", other);
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> asked;  // the feed address requested
        std::optional<std::string> error;
    };
    // An empty or undecodable value counts as unset and falls back to the built-in feed. An
    // address that cannot be parsed or is not https is an error, with no fallback.
    const Case cases[] = {
        {std::nullopt, std::string(kFeedUrl), {}},
        {"", std::string(kFeedUrl), {}},
        {"\xff\xfe", std::string(kFeedUrl), {}},
        {other, other, {}},
        {"not a url", {}, "MARVOLIN_UPDATE_ENDPOINT: " + update::parse_url("not a url").error()},
        {"http://mirror.test/latest.json",
         {},
         "the update endpoint must use https: http://mirror.test/latest.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        // The client is shared by the rows, so the requests of the row before have to go.
        http->requests.clear();
        if (c.value) {
            env->set(kUpdateEndpointVariable, *c.value);
        } else {
            env->unset(kUpdateEndpointVariable);
        }
        auto result = run_update_blocking(inputs());
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
            // The address is refused before the network is used, so no request may have been made.
            EXPECT_TRUE(http->requests.empty());
        } else {
            ASSERT_EQ(http->urls().size(), 1u);
            EXPECT_EQ(http->urls()[0], *c.asked);
        }
    }
    // The parser's message is a real one.
    EXPECT_FALSE(update::parse_url("not a url").error().empty());
}

TEST_F(RunUpdateTest, FoundUpdateIsDownloadedVerifiedAndInstalledWithItsMarkerKept) {
    auto result = run_update_blocking(inputs());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "1.0.13");
    // On success the marker stays behind, with the new version as its content, for the next start
    // to find.
    EXPECT_EQ(marvolin::testing::read_file(marker()), "1.0.13");
    ASSERT_EQ(installer->installed.size(), 1u);
    EXPECT_EQ(installer->installed[0], (std::pair<std::string, std::string>{"1.0.13", package}));

    // The feed comes first and the package second. The size is asserted because the next checks
    // index the second request.
    ASSERT_EQ(http->requests.size(), 2u);
    EXPECT_EQ(http->requests[1].url, kPackageUrl);
    EXPECT_EQ(
        http->requests[1].headers,
        (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/octet-stream"}}));

    auto available = logs.with_message("update available, downloading");
    ASSERT_EQ(available.size(), 1u);
    EXPECT_EQ(available[0].target, "marvolin_desktop_lib");
    // The versions are logged with their quotes, which belong to the field's value.
    EXPECT_EQ(logs.field(available[0], "current"), "\"1.0.12\"");
    EXPECT_EQ(logs.field(available[0], "new"), "\"1.0.13\"");
    EXPECT_EQ(logs.with_message("update downloaded, handing over to the installer").size(), 1u);
}

TEST_F(RunUpdateTest, NoNewerVersionTouchesNothing) {
    serve_feed("1.0.12");
    auto result = run_update_blocking(inputs());
    ASSERT_TRUE(result) << result.error();
    // A result that holds an empty optional: the run succeeded and found nothing to install. This
    // differs from an error, which the assertion above rules out.
    EXPECT_FALSE(*result);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(http->requests.size(), 1u);
}

TEST_F(RunUpdateTest, FailedDownloadSignatureOrInstallDeletesTheMarker) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    // Each row breaks a later stage: the download, the signature check, the install. The marker
    // must be gone after each, or the next start would take a failed update for a finished one.
    const Case cases[] = {
        {"404", [&] { http->answers.erase(std::string(kPackageUrl)); },
         "Download request failed with status: 404 Not Found"},
        {"bad signature",
         [&] {
             // The feed still carries the signature of the original package, so the longer body no
             // longer matches it.
             http->answers[std::string(kPackageUrl)] =
                 platform::HttpResponse{200, package + "tampered"};
         },
         "the package's signature does not match"},
        {"install", [&] { installer->failure = "could not create /x: Permission denied"; },
         "could not create /x: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous row arranged, so that one fault is present at a time. It has to
        // come before arrange, which would otherwise be overwritten.
        http->answers[std::string(kPackageUrl)] = platform::HttpResponse{200, package};
        installer->failure.reset();
        installer->installed.clear();
        c.arrange();
        auto result = run_update_blocking(inputs());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_FALSE(fs::exists(marker()));
        // The install row is left out because the fake records an attempt before it reports the
        // failure. For the other two an entry would mean that an unverified or missing package had
        // reached the installer.
        if (std::string(c.name) != "install") {
            EXPECT_TRUE(installer->installed.empty());
        }
    }
}

TEST_F(RunUpdateTest, UnwritableMarkerIsLoggedAndTheUpdateGoesOn) {
    fs::remove_all(data_dir);  // the marker's folder is gone
    // Losing the marker costs a warning, not the update: the run still succeeds and the installer
    // is still called.
    auto result = run_update_blocking(inputs());
    ASSERT_TRUE(result) << result.error();
    auto warned = logs.with_message("could not write update-relaunch marker");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::warn);
    EXPECT_TRUE(logs.field(warned[0], "error").has_value());
    EXPECT_EQ(installer->installed.size(), 1u);
}

// --- the schedule, the user's check and the sharing of a run ---

class ScriptedRuns {
public:
    // Hands out prepared results in order, one for each run that is started, and counts them in
    // calls. A run beyond the list makes at() throw.
    explicit ScriptedRuns(std::vector<UpdateResult> results) : results_(std::move(results)) {}
    std::function<asio::awaitable<UpdateResult>()> fn() {
        // The function keeps a pointer to this object, so the object has to outlive the coroutine
        // that uses it.
        return [this] { return next(); };
    }
    int calls = 0;

private:
    asio::awaitable<UpdateResult> next() { co_return results_.at(calls++); }
    std::vector<UpdateResult> results_;
};

TEST(UpdateCheckScheduleTest, WaitsNinetySecondsPostponesWhileReceivingAndRepeatsEverySixHours) {
    marvolin::testing::LogCapture logs;
    auto clock = std::make_shared<FakeClock>();
    fake::FakeSleeper sleeper(clock);
    asio::io_context ctx;
    // Two true answers postpone the first run by 600 s each. The next three are false, so three
    // runs take place, after 1290 s and then at intervals of 21,600 s.
    std::vector<bool> receiving = {true, true, false, false, false};
    std::size_t tests = 0;
    ScriptedRuns runs({fail(std::string("feed down")), std::optional<std::string>{},
                       std::optional<std::string>("1.0.13")});
    asio::co_spawn(ctx,
                   update_check_schedule(
                       sleeper, [&] { return receiving.at(tests++); }, runs.fn()),
                   asio::detached);
    // Brings the coroutine to its first sleep. Without this the first advance would pass before
    // anything was waiting for it.
    ctx.poll();
    const std::chrono::nanoseconds steps[] = {90s, 600s, 600s, 21'600s, 21'600s, 21'600s};
    for (auto step : steps) {
        // Time has to move first and the context be polled second: the poll carries the woken
        // coroutine on to its next sleep, which the next step then ends.
        sleeper.advance(step);
        ctx.poll();
    }
    const std::vector<std::chrono::nanoseconds> expected = {90s,     600s,    600s,
                                                            21'600s, 21'600s, 21'600s};
    EXPECT_EQ(sleeper.requested(), expected);
    EXPECT_EQ(runs.calls, 3);

    auto failed = logs.with_message("update check failed");
    // A failed run is a warning and the schedule goes on; finding nothing is logged at debug
    // level, since it is the ordinary result.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log::Level::warn);
    EXPECT_EQ(logs.field(failed[0], "error"), "feed down");
    auto none = logs.with_message("no update available");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].level, log::Level::debug);
    auto installed = logs.with_message("update installed");
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(logs.field(installed[0], "version"), "\"1.0.13\"");
}

TEST(CheckForUpdatesTest, DialogTextsAndKindsInEnglishAndGerman) {
    struct Case {
        bool busy;
        UpdateResult result;
        std::string english;
        std::string german;
        platform::MessageKind kind;
    };
    // In the busy row the result is a placeholder that is not used: the dialog appears without a
    // run.
    const Case cases[] = {
        {true, std::optional<std::string>{},
         "A device is being backed up right now. Please try again afterwards.",
         "Gerade wird ein Gerät gesichert. Bitte danach noch einmal versuchen.",
         platform::MessageKind::info},
        {false, std::optional<std::string>{}, "Marvolin 1.0.12 is up to date.",
         "Marvolin 1.0.12 ist aktuell.", platform::MessageKind::info},
        {false, std::optional<std::string>("1.0.13"), "Version 1.0.13 is being installed.",
         "Version 1.0.13 wird installiert.", platform::MessageKind::info},
        {false, fail(std::string("Download request failed with status: 404 Not Found")),
         "Update check failed: Download request failed with status: 404 Not Found",
         "Update-Prüfung fehlgeschlagen: Download request failed with status: 404 Not Found",
         platform::MessageKind::error},
    };
    for (const bool german : {false, true}) {
        auto env = std::make_shared<fake::FakeEnvironment>();
        // The variable is set before the first text is looked up, because the language stays fixed
        // after that. Hence one UiLanguage for each pass.
        env->set("MARVOLIN_LANG", german ? "de" : "en");
        UiLanguage language(env, std::make_shared<fake::FakePreferredLanguages>());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.english);
            // A new host for each row, so that exactly one dialog can be expected below.
            fake::FakeWindowHost host;
            ScriptedRuns runs({c.result});
            asio::io_context ctx;
            asio::co_spawn(ctx,
                           check_for_updates_with(
                               host, language, [&] { return c.busy; }, runs.fn()),
                           asio::detached);
            // Returns once the coroutine has ended, so the dialog and the count can be read
            // without polling.
            ctx.run();
            EXPECT_EQ(runs.calls, c.busy ? 0 : 1);
            auto dialogs = host.ask_dialogs();
            ASSERT_EQ(dialogs.size(), 1u);
            EXPECT_EQ(dialogs[0].title, "Marvolin");
            EXPECT_EQ(dialogs[0].message, german ? c.german : c.english);
            EXPECT_EQ(dialogs[0].kind, c.kind);
            EXPECT_EQ(dialogs[0].ok_label, "OK");
            // The dialog has nothing to choose, so the label for cancelling is empty.
            EXPECT_EQ(dialogs[0].cancel_label, "");
        }
    }
}

TEST(SharedUpdateRunTest, RunStartedDuringAnotherGetsItsResult) {
    auto clock = std::make_shared<FakeClock>();
    fake::FakeSleeper sleeper(clock);
    Updates updates({}, nullptr);
    asio::io_context ctx;
    int runs = 0;
    // Counts its start and then stays open for 10 s of fake time, which leaves room for a second
    // caller to arrive. The lambda is a named local because its coroutine reads the captures
    // through it and must not outlive it.
    auto slow_run = [&]() -> asio::awaitable<UpdateResult> {
        ++runs;
        co_await sleeper.sleep_for(10s);
        co_return std::optional<std::string>("1.0.13");
    };
    std::vector<UpdateResult> results;
    auto one = [&]() -> asio::awaitable<void> {
        results.push_back(co_await updates.shared_run(slow_run));
    };
    asio::co_spawn(ctx, one(), asio::detached);
    asio::co_spawn(ctx, one(), asio::detached);
    ctx.poll();
    // Both callers have been started by now, yet one run exists: the second waits for the result
    // of the first.
    EXPECT_EQ(runs, 1);
    sleeper.advance(10s);
    ctx.poll();
    // Both callers get the result of the single run, so sharing does not leave the later one
    // empty-handed.
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, "1.0.13");
    }

    // Once it has ended, the next run is a run of its own.
    ctx.restart();
    // The context had run out of work and counts as stopped, so without the restart above, poll
    // would return without running this coroutine.
    asio::co_spawn(ctx, one(), asio::detached);
    ctx.poll();
    // The finished result is not kept for later callers: a new run begins and again takes its 10
    // s.
    EXPECT_EQ(runs, 2);
    sleeper.advance(10s);
    ctx.poll();
    EXPECT_EQ(results.size(), 3u);
}

TEST(RelaunchMarkerTest, AgeTable) {
    marvolin::testing::TempDir dir;
    // A fixed point in time, so the ages below do not depend on when the test runs.
    const SystemTime written{std::chrono::seconds(1'800'000'000)};
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> age;  // none: no marker
        bool expected;
    };
    // The limit is exclusive: 599.9 s still counts, 600 s does not. A marker dated after the
    // clock's time is refused as well, and a missing one gives false.
    const Case cases[] = {
        {"10 s", 10'000ms, true},    {"599.9 s", 599'900ms, true},     {"600 s", 600'000ms, false},
        {"future", -5'000ms, false}, {"missing", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto marker = dir / "update-relaunch";
        FakeClock clock;
        if (c.age) {
            marvolin::testing::write_file(marker, "1.0.13");
            // The age is taken from the file's write time, so that is set by hand. from_sys
            // converts it, since the file clock may count from another epoch than the system
            // clock.
            fs::last_write_time(marker, std::chrono::file_clock::from_sys(written));
            clock.set_system(written + *c.age);
        }
        EXPECT_EQ(take_update_relaunch_marker(dir.path(), clock), c.expected);
        // The marker is used up by the query whatever the answer, so an expired one is not found
        // again at a later start.
        EXPECT_FALSE(fs::exists(marker));
    }
}

TEST(RelaunchMarkerTest, LinkIsFollowedToItsTarget) {
    marvolin::testing::TempDir dir;
    const SystemTime written{std::chrono::seconds(1'800'000'000)};
    marvolin::testing::write_file(dir / "target", "1.0.13");
    // The link itself gets the real time of the test run. The fake clock stands 10 s after the
    // target's time, so the marker counts as fresh if the target's time is the one read.
    fs::last_write_time(dir / "target", std::chrono::file_clock::from_sys(written));
    fs::create_symlink(dir / "target", dir / "update-relaunch");
    FakeClock clock;
    clock.set_system(written + 10s);
    EXPECT_TRUE(take_update_relaunch_marker(dir.path(), clock));
    EXPECT_FALSE(fs::exists(dir / "update-relaunch"));
}

}  // namespace
}  // namespace marvolin::desktop
