// The commands as the pages call them: through the dispatch, with the answer each call gets,
// on an App wired to fakes and a service of its own.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "../app_fixture.hpp"
#include "app/commands/command_dispatch.hpp"
#include "app/commands/command_reply.hpp"
#include "testing/log_capture.hpp"

namespace marvolin::desktop::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr std::string_view kNotRunning =
    "The server is not running yet \u2013 please finish the setup first.";
inline constexpr std::string_view kNotConfigured = "Not set up yet.";
inline constexpr std::string_view kTargetDir = "Please choose a target folder.";
inline constexpr std::string_view kServerName = "Please enter a name for this PC.";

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

inline std::string text_of(const CommandReply& reply) {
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

    // Starts the service and waits until the start's evaluation and its status watch's first
    // look are shown, so that a status set afterwards changes only through the command under
    // test.
    void start() {
        const auto looks = app->status_looks_done();
        ASSERT_TRUE(start_backend(app, config()));
        ASSERT_TRUE(wait_for_looks(looks + 2));
    }
    std::optional<Config> stored() {
        auto c = load_config(config_path(dir / "data"));
        return c && *c ? std::optional<Config>(**c) : std::nullopt;
    }
    std::size_t logged(std::string_view message) { return logs.with_message(message).size(); }
    fs::path target() const { return dir / "target"; }

    std::shared_ptr<CommandContext> context = std::make_shared<CommandContext>(app);
};

inline constexpr std::string_view kTwoDevices =
    R"([{"fingerprint":"aa","display_name":"Pixel 8","folder_name":"Pixel 8",)"
    R"("paired_at":"2026-01-02T03:04:05Z","last_seen":"2026-02-01T00:00:00Z"},)"
    R"({"fingerprint":"bb","display_name":"iPhone","folder_name":"iPhone",)"
    R"("paired_at":"2026-01-03T00:00:00Z"}])";
inline constexpr std::string_view kOneDevice =
    R"([{"fingerprint":"aa","display_name":"Pixel 8","folder_name":"Pixel 8",)"
    R"("paired_at":"2026-01-02T03:04:05Z"}])";

}  // namespace marvolin::desktop::testing
