#include "platform/linux/linux_platform.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "platform/fake/fake_platform.hpp"

namespace marvolin::desktop::platform {
namespace {

TEST(LocaleLanguages, FollowsTheLocaleVariablesInOrder) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> expected;
    };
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
    linux_os::ProcessEnvironment env;
    EXPECT_EQ(env.get("MARVOLIN_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(env.get("MARVOLIN_TEST_MISSING"), std::nullopt);
    EXPECT_FALSE(env.is_set_non_empty("MARVOLIN_TEST_EMPTY"));
}

TEST(GlibMainThreadPoster, RunsJobsOnTheThreadOfTheDefaultContext) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    linux_os::GlibMainThreadPoster poster;
    const auto main_id = std::this_thread::get_id();
    std::thread::id ran_on;
    std::thread worker([&] {
        poster.post([&] {
            ran_on = std::this_thread::get_id();
            g_main_loop_quit(loop);
        });
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
    EXPECT_EQ(ran_on, main_id);
}

TEST(AsioSleeper, SleepsAtLeastTheDuration) {
    boost::asio::io_context io;
    linux_os::AsioSleeper sleeper;
    auto start = sleeper.clock().monotonic_now();
    MonotonicInstant end{};
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            co_await sleeper.sleep_for(std::chrono::milliseconds(5));
            end = sleeper.clock().monotonic_now();
        },
        boost::asio::detached);
    io.run();
    EXPECT_GE(end - start, std::chrono::milliseconds(5));
}

}  // namespace
}  // namespace marvolin::desktop::platform
