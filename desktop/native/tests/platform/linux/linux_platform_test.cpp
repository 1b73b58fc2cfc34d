/*
 * Checks the small Linux services behind the platform interfaces: languages, the program's path,
 * the environment, jobs for the main thread, appending log files, threads with a chosen stack, and
 * GLib's log. The language test reads a fake environment, while the others use real processes,
 * threads and files. Jobs for the main thread run only while the GLib main loop runs, so that test
 * has to start and quit a loop itself.
 */
#include "platform/linux/linux_platform.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "platform/fake/fake_platform.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <map>
#include <sstream>

namespace marvolin::desktop::platform {
namespace {

TEST(LocaleLanguages, FollowsTheLocaleVariablesInOrder) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> expected;
    };
    // LANGUAGE comes first and may list several languages, its empty items dropped: ":de:en" gives
    // de and en. Then the first non-empty one of LC_ALL, LC_MESSAGES and LANG decides alone. C or
    // POSIX there means no language at all, so LC_ALL=C hides LANG=de_DE, whereas LANGUAGE=C is
    // merely passed over and LANG still counts.
    const std::vector<Case> cases = {
        {{}, {}},
        {{{"LANG", "de_DE.UTF-8"}}, {"de_DE.UTF-8"}},
        {{{"LANGUAGE", ":de:en"}, {"LANG", "fr_FR.UTF-8"}}, {"de", "en"}},
        {{{"LANGUAGE", ""}, {"LC_MESSAGES", "de_AT"}, {"LANG", "en_US"}}, {"de_AT"}},
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "de_DE"}}, {"en_GB.UTF-8"}},
        {{{"LC_ALL", ""}, {"LANG", "de_CH"}}, {"de_CH"}},
        {{{"LC_ALL", "C"}, {"LANG", "de_DE"}}, {}},
        {{{"LANG", "POSIX"}}, {}},
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANGUAGE", "C"}, {"LANG", "de_DE"}}, {"de_DE"}},
    };
    for (const auto& c : cases) {
        auto env = std::make_shared<fake::FakeEnvironment>();
        for (const auto& [name, value] : c.env) {
            env->set(name, value);
        }
        EXPECT_EQ(linux_os::LocaleLanguages(env).preferred_ui_languages(), c.expected)
            << (c.env.empty() ? "" : c.env.front().first + "=" + c.env.front().second);
    }
}

TEST(ProcExecutablePath, NamesThisTestProgram) {
    auto path = linux_os::ProcExecutablePath().executable_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "desktop_platform_linux_linux_platform_test");
}

TEST(ProcessEnvironment, TellsAnEmptyValueFromAMissingOne) {
    ::setenv("MARVOLIN_TEST_EMPTY", "", 1);
    ::unsetenv("MARVOLIN_TEST_MISSING");
    // get keeps set-but-empty apart from missing, and is_set_non_empty is the check for callers to
    // whom both mean the same.
    linux_os::ProcessEnvironment env;
    EXPECT_EQ(env.get("MARVOLIN_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(env.get("MARVOLIN_TEST_MISSING"), std::nullopt);
    EXPECT_FALSE(env.is_set_non_empty("MARVOLIN_TEST_EMPTY"));
}

TEST(GlibMainThreadPoster, RunsJobsOnTheMainLoopsThread) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    linux_os::GlibMainThreadPoster poster;
    const auto main_id = std::this_thread::get_id();
    std::vector<std::thread::id> ran_on;
    // Posted before the loop runs: the job must wait for it rather than run on the worker.
    std::thread early([&] { poster.post([&] { ran_on.push_back(std::this_thread::get_id()); }); });
    early.join();
    // Reading the vector without a lock is sound here: the only other thread has been joined.
    EXPECT_TRUE(ran_on.empty());
    // Posted while the loop runs.
    std::thread late;
    // This job runs inside the loop and starts the second thread from there, which proves the loop
    // was running when that thread posted. Its job quits the loop, so g_main_loop_run returns only
    // after that job has been run.
    poster.post([&] {
        late = std::thread([&] {
            poster.post([&] {
                ran_on.push_back(std::this_thread::get_id());
                g_main_loop_quit(loop);
            });
        });
    });
    g_main_loop_run(loop);
    late.join();
    g_main_loop_unref(loop);
    EXPECT_EQ(ran_on, (std::vector<std::thread::id>{main_id, main_id}));
}

TEST(AppendFileOpener, TwoProcessesAppendWholeLines) {
    testing::TempDir dir;
    const auto path = dir / "desktop.log.2026-12-17";
    constexpr int kLines = 2000;
    // Long lines, so that a torn write would show inside a line.
    auto line_of = [](char mark, int i) {
        return std::string(1, mark) + std::to_string(i) + std::string(3000, mark) + "\n";
    };
    std::vector<pid_t> children;
    for (char mark : {'a', 'b'}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens the file itself after the fork. A file opened before it would share
            // one offset between the two, and the test would then not show that separate openers
            // keep from overwriting each other.
            auto file = linux_os::AppendFileOpenerImpl().open_append(path);
            for (int i = 0; i < kLines && file; ++i) {
                // The exit status tells the failures apart: 1 when the file did not open, 2 when
                // an append failed.
                if (!(*file)->append(line_of(mark, i))) {
                    ::_exit(2);
                }
            }
            ::_exit(file ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream in(testing::read_file(path));
    // The number each writer's next line must carry. Lines of the two writers may alternate in any
    // way, but those of one writer must come in order.
    std::map<char, int> next{{'a', 0}, {'b', 0}};
    std::string line;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        char mark = line[0];
        ASSERT_TRUE(next.count(mark));
        // Comparing the whole line finds torn, lost and repeated writes alike: after a0 and b0,
        // the next line starting with a must be exactly line_of('a', 1), about 3,000 characters
        // long.
        ASSERT_EQ(line + "\n", line_of(mark, next[mark]));
        ++next[mark];
    }
    EXPECT_EQ(next['a'], kLines);
    EXPECT_EQ(next['b'], kLines);
}

TEST(AppendFileOpener, ContinuesAnExistingFile) {
    testing::TempDir dir;
    testing::write_file(dir / "f", "old\n");
    auto file = linux_os::AppendFileOpenerImpl().open_append(dir / "f");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE((*file)->append("new\n").has_value());
    EXPECT_EQ(testing::read_file(dir / "f"), "old\nnew\n");
    // The parent folder is missing, and opening does not create it.
    EXPECT_FALSE(linux_os::AppendFileOpenerImpl().open_append(dir / "no" / "f").has_value());
}

TEST(PthreadRunner, RunsTheJobWithTheAskedStackAndName) {
    linux_os::PthreadRunner runner;
    std::size_t stack = 0;
    // Linux thread names hold at most 15 characters and the ending zero; "app-context" needs 12 of
    // these 16 bytes.
    char name[16] = {};
    // The job writes to locals of this test by reference, which works because run_and_wait returns
    // only after the job has ended.
    auto ran = runner.run_and_wait("app-context", 8'388'608, [&] {
        pthread_attr_t attr;
        ::pthread_getattr_np(::pthread_self(), &attr);
        ::pthread_attr_getstacksize(&attr, &stack);
        ::pthread_attr_destroy(&attr);
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
    });
    ASSERT_TRUE(ran.has_value());
    EXPECT_GE(stack, 8'388'608u);
    EXPECT_STREQ(name, "app-context");
    // One byte is below the smallest stack pthreads accept, so the runner must report the failure
    // with a text instead of running the job on some other stack.
    auto refused = runner.run_and_wait("x", 1, [] {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().message.empty());
}

TEST(GlibLogForwarder, GlibMessagesBecomeLogEvents) {
    testing::LogCapture capture;
    linux_os::GlibLogForwarder().forward_into_log();
    g_log("Gtk", G_LOG_LEVEL_WARNING, "a %s warning", "toolkit");
    // A message without a log domain gets the target "glib", and GLib's message level becomes
    // info.
    g_log(nullptr, G_LOG_LEVEL_MESSAGE, "plain");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[0].target, "Gtk");
    EXPECT_EQ(records[0].message, "a toolkit warning");
    EXPECT_EQ(records[1].level, log::Level::info);
    EXPECT_EQ(records[1].target, "glib");
}

}  // namespace
}  // namespace marvolin::desktop::platform
