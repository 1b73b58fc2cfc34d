/*
 * Checks for a program update, downloads it and hands it to the installer, both on a schedule and
 * when the user asks. Both ways go through Updates::run_update, which lets callers of the same
 * object share one run: the first does the work on the blocking pool, later ones wait for its
 * result. A result is a failure text, an empty optional when nothing newer is offered, or the new
 * version. A marker file written before the download lets the next start recognise that it follows
 * an update.
 */
#include "app/updates/update.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <system_error>
#include <vector>

#include "log_targets.hpp"
#include "support/atomic_file.hpp"
#include "support/await_callback.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"
#include "update/url.hpp"
#include "version.hpp"

namespace marvolin::desktop {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// A marker that is already gone is no error, and a failed removal is ignored, so callers can use
// this on their own failure paths.
void remove_marker(const fs::path& marker) {
    std::error_code ignored;
    fs::remove(marker, ignored);
}

// The endpoint that replaces the configured ones: none when the variable is unset, empty or
// not valid UTF-8; the parser's message when it is no address.
Result<std::optional<std::string>, std::string> endpoint_override(
    const platform::Environment& env) {
    auto value = env.get(kUpdateEndpointVariable);
    if (!value || value->empty() || !is_valid_utf8(*value)) {
        return std::optional<std::string>{};
    }
    // A value that is set but does not parse fails the whole run instead of falling back to the
    // configured endpoints.
    auto parsed = update::parse_url(*value);
    if (!parsed) {
        return fail(std::string(kUpdateEndpointVariable) + ": " + parsed.error());
    }
    return std::optional<std::string>(std::move(*parsed));
}

asio::awaitable<UpdateResult> run_on_blocking_pool(AppHandle app, UpdateRunInputs inputs) {
    // Two results are nested here: the outer one tells whether the pool ran the task, the inner
    // one is the update's own. The task owns its inputs, so it does not depend on this coroutine's
    // frame.
    auto result = co_await app->services.runtime->run_blocking(
        [inputs = std::move(inputs)] { return run_update_blocking(inputs); });
    if (!result) {
        co_return fail("the update check did not run: " + result.error().text());
    }
    co_return std::move(*result);
}

}  // namespace

UpdateResult run_update_blocking(const UpdateRunInputs& inputs) {
    auto endpoint = endpoint_override(*inputs.environment);
    if (!endpoint) {
        return fail(endpoint.error());
    }
    auto updater = inputs.component->build(inputs.settings, std::move(*endpoint));
    if (!updater) {
        return fail(updater.error());
    }
    auto found = (*updater)->check();
    if (!found) {
        return fail(found.error());
    }
    // The check succeeded but offers nothing: success with an empty optional, which callers must
    // tell apart from failure.
    if (!*found) {
        return std::optional<std::string>{};
    }
    const update::OfferedUpdate& offered = **found;
    log::info(log_target::shell, "update available, downloading",
              {log::text("current", kAppVersion), log::text("new", offered.version)});

    const fs::path marker = inputs.data_dir / kRelaunchMarkerName;
    // A failed write only costs the next start its recognition as a relaunch, so the update goes
    // on. Once written, the marker has to be removed on each failure below, or an ordinary start
    // soon after would pass for a relaunch.
    if (auto written = write_whole_file(marker, offered.version); !written) {
        log::warn(log_target::shell, "could not write update-relaunch marker",
                  {log::display("error", written.error().text())});
    }
    auto package = (*updater)->download(offered);
    if (!package) {
        remove_marker(marker);
        return fail(package.error());
    }
    log::info(log_target::shell, "update downloaded, handing over to the installer");
    if (auto installed = (*updater)->install(offered, *package); !installed) {
        remove_marker(marker);
        return fail(installed.error());
    }
    return std::optional<std::string>(offered.version);
}

// One run in progress: its result once known, and the runs waiting for it.
struct Updates::InFlight {
    std::mutex mutex;
    std::optional<UpdateResult> result;
    std::vector<std::function<void(UpdateResult)>> waiters;

    // Stores the result and takes the waiters under one lock, so a caller in wait either finds the
    // result or is in the list taken here; none is missed. The waiters are called after the lock
    // is released, as one may run code that comes back to this object.
    void complete(const UpdateResult& r) {
        std::vector<std::function<void(UpdateResult)>> waiting;
        {
            std::lock_guard lock(mutex);
            result = r;
            waiting.swap(waiters);
        }
        for (auto& w : waiting) {
            w(r);
        }
    }

    // Resumes the caller on its own executor with the result.
    static asio::awaitable<UpdateResult> wait(std::shared_ptr<InFlight> self) {
        // self is held by value in the coroutine and in the callback, which keeps the run's state
        // alive after shared_run has dropped in_flight_.
        co_return co_await await_callback<UpdateResult>(
            [self](std::function<void(UpdateResult)> deliver) {
                std::unique_lock lock(self->mutex);
                if (self->result) {
                    auto r = *self->result;
                    // Unlocked first for the same reason as in complete: deliver may run other
                    // code at once.
                    lock.unlock();
                    deliver(std::move(r));
                    return;
                }
                self->waiters.push_back(std::move(deliver));
            });
    }
};

// The caller that finds in_flight_ empty becomes the runner and the others wait on its InFlight.
// The mutex covers only that choice and is never held across a co_await, where the coroutine could
// resume on another thread.
asio::awaitable<UpdateResult> Updates::shared_run(
    std::function<asio::awaitable<UpdateResult>()> run) {
    std::shared_ptr<InFlight> running;
    std::shared_ptr<InFlight> mine;
    {
        std::lock_guard lock(mutex_);
        if (in_flight_) {
            running = in_flight_;
        } else {
            mine = in_flight_ = std::make_shared<InFlight>();
        }
    }
    if (running) {
        co_return co_await InFlight::wait(std::move(running));
    }
    UpdateResult result = fail(std::string("the update check ended abnormally"));
    // A std::exception becomes a failed result so that the steps below still run. If they were
    // skipped, in_flight_ would stay set and later callers would wait for a result that never
    // comes.
    try {
        result = co_await run();
    } catch (const std::exception& e) {
        result = fail("the update check ended abnormally: " + std::string(e.what()));
    }
    {
        std::lock_guard lock(mutex_);
        // Cleared before the waiters are told, so that one of them asking again at once starts a
        // new run instead of getting this result a second time.
        in_flight_.reset();
    }
    mine->complete(result);
    co_return result;
}

asio::awaitable<UpdateResult> Updates::run_update(AppHandle app) {
    // When a run is already in progress these inputs go unused: the caller gets the result of the
    // run that began with its own.
    UpdateRunInputs inputs{app->data_dir, app->services.platform.environment, settings_,
                           component_};
    co_return co_await shared_run([app, inputs]() { return run_on_blocking_pool(app, inputs); });
}

asio::awaitable<void> update_check_schedule(platform::Sleeper& sleeper,
                                            std::function<bool()> transfer_active,
                                            std::function<asio::awaitable<UpdateResult>()> run) {
    co_await sleeper.sleep_for(kFirstUpdateCheck);
    for (;;) {
        // Asked again after each postponement, so a run starts only once a look finds no transfer.
        // A failed run is logged and followed by the same wait as a successful one.
        if (transfer_active()) {
            co_await sleeper.sleep_for(kTransferPostponement);
            continue;
        }
        auto result = co_await run();
        if (!result) {
            log::warn(log_target::shell, "update check failed",
                      {log::display("error", result.error())});
        } else if (!*result) {
            log::debug(log_target::shell, "no update available");
        } else {
            log::info(log_target::shell, "update installed", {log::text("version", **result)});
        }
        co_await sleeper.sleep_for(kUpdateInterval);
    }
}

asio::awaitable<void> update_check_loop(AppHandle app, std::shared_ptr<Updates> updates) {
    platform::Sleeper& sleeper = *app->services.platform.sleeper;
    // The lambda's copy of updates lives in the schedule's frame and keeps the object alive while
    // its coroutine is awaited.
    co_await update_check_schedule(
        sleeper, [app] { return is_transfer_active(*app); },
        [app, updates] { return updates->run_update(app); });
}

// windows and language are references used after the wait for the run, so both must outlive this
// coroutine. The transfer check comes first: during a transfer the user gets the busy text and no
// run starts.
asio::awaitable<void> check_for_updates_with(platform::WindowHost& windows, UiLanguage& language,
                                             std::function<bool()> transfer_active,
                                             std::function<asio::awaitable<UpdateResult>()> run) {
    std::string text;
    auto kind = platform::MessageKind::info;
    if (transfer_active()) {
        text = ui_text(language, "update.busy");
    } else if (auto result = co_await run(); !result) {
        text = ui_text_args(language, "update.failed", {{"error", result.error()}});
        kind = platform::MessageKind::error;
    } else if (!*result) {
        text = ui_text_args(language, "update.up_to_date", {{"version", kAppVersion}});
    } else {
        text = ui_text_args(language, "update.installing", {{"version", **result}});
    }
    // A message with its one button: nothing waits for the answer.
    windows.ask(platform::AskDialog{.title = std::string(kProductName),
                                    .message = std::move(text),
                                    .kind = kind,
                                    .ok_label = "OK",
                                    .cancel_label = {},
                                    .parent_label = std::nullopt},
                [](bool) {});
}

asio::awaitable<void> check_for_updates(AppHandle app, std::shared_ptr<Updates> updates) {
    // With the same Updates object as the loop, a check by the user during a scheduled run joins
    // it and shows its result.
    co_await check_for_updates_with(
        *app->services.windows, ui_language(), [app] { return is_transfer_active(*app); },
        [app, updates] { return updates->run_update(app); });
}

bool take_update_relaunch_marker(const fs::path& data_dir, const Clock& clock) {
    const fs::path marker = data_dir / kRelaunchMarkerName;
    std::error_code ec;
    const auto written = fs::last_write_time(marker, ec);  // follows links
    if (ec) {
        return false;
    }
    // Removed whatever its age, so that one update marks one start; the time has to be read before
    // this.
    remove_marker(marker);
    const auto age = clock.system_now() - std::chrono::file_clock::to_sys(written);
    // A time in the future, as after the clock was set back, gives a negative age. At -5 s it
    // would also be below the window and pass the test that follows, so it is turned away here.
    if (age < decltype(age)::zero()) {
        return false;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(age) < kRelaunchWindow;
}

bool take_update_relaunch_marker(App& app) {
    return take_update_relaunch_marker(app.data_dir, app.clock());
}

}  // namespace marvolin::desktop
