// The windowless test mode's host: no display is opened. Windows exist as records so that the
// shell's logic (the wizard's Destroyed handler, the settings window that hides) runs as
// usual; dialogs answer as cancelled; events are only logged.
#include <map>
#include <mutex>

#include "host/main_thread_check.hpp"
#include "host/window_host_factory.hpp"
#include "log_targets.hpp"
#include "support/log.hpp"

namespace marvolin::desktop::host {

namespace {

using platform::WindowError;
using platform::WindowErrorKind;
using platform::WindowEvent;
using platform::WindowEventKind;
using platform::WindowResult;

WindowError no_such_window(std::string_view label) {
    return WindowError{WindowErrorKind::no_such_window,
                       "no window with the label " + std::string(label)};
}

// Public calls take mutex_ for the record map alone, while handlers and dialog answers go through
// on_main with the lock released. Closing relies on weak_from_this(), so an instance must be owned
// by a shared_ptr; without one the weak pointer is empty and close() would do nothing.
class HeadlessHost final : public platform::WindowHost,
                           public std::enable_shared_from_this<HeadlessHost> {
public:
    HeadlessHost(std::shared_ptr<platform::Opener> opener,
                 std::shared_ptr<platform::MainThreadPoster> main_thread)
        : opener_(std::move(opener)), main_thread_poster_(std::move(main_thread)) {}

    WindowResult<> create(platform::WindowSpec spec) override {
        std::lock_guard lock(mutex_);
        // try_emplace leaves an existing record untouched, so a second create with the same label
        // fails without resetting the first window's visibility or dropping its handlers.
        if (!windows_.try_emplace(spec.label, Record{spec.visible, {}}).second) {
            return fail(WindowError{WindowErrorKind::label_taken,
                                    "a window with the label " + spec.label + " exists"});
        }
        log::debug(log_target::host, "window recorded",
                   {log::text("window", spec.label), log::text("page", spec.page)});
        return {};
    }

    bool exists(std::string_view label) const override {
        std::lock_guard lock(mutex_);
        return windows_.contains(label);
    }

    WindowResult<bool> is_visible(std::string_view label) const override {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) {
            return fail(no_such_window(label));
        }
        return it->second.visible;
    }

    WindowResult<> show(std::string_view label) override { return set_visible(label, true); }
    WindowResult<> hide(std::string_view label) override { return set_visible(label, false); }
    WindowResult<> unminimize(std::string_view label) override { return known(label); }
    WindowResult<> focus(std::string_view label) override { return known(label); }

    // The script is dropped unrun; success means only that the label has a record.
    WindowResult<> run_script(std::string_view label, std::string) override { return known(label); }

    WindowResult<> add_event_handler(std::string_view label,
                                     platform::WindowEventHandler handler) override {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) {
            return fail(no_such_window(label));
        }
        it->second.handlers.push_back(std::move(handler));
        return {};
    }

    // The handlers run on the main thread, as with real windows.
    WindowResult<> close(std::string_view label) override {
        // An unknown label is reported to the caller here, since the job below may run later and
        // has no way to return an error.
        if (auto found = known(label); !found) {
            return found;
        }
        // The job may outlive both the host and the caller's string, so it holds a weak reference
        // and its own copy of the label. Called on the main thread, the whole close, handlers
        // included, finishes before close() returns.
        on_main([weak = weak_from_this(), label = std::string(label)] {
            if (auto self = weak.lock()) {
                self->close_now(label);
            }
        });
        return {};
    }

    void emit(std::string_view event, const json::Json& payload) override {
        // With the replace handler, invalid UTF-8 in the payload is logged as replacement
        // characters; the default handler would throw from dump().
        log::debug(log_target::host, "event",
                   {log::text("event", event),
                    log::display("payload", payload.dump(-1, ' ', false,
                                                         json::Json::error_handler_t::replace))});
    }

    void pick_folder(platform::FolderDialog,
                     std::function<void(std::optional<std::string>)> done) override {
        // On the main thread done runs before pick_folder returns, so a caller must not hold a
        // lock that done needs.
        on_main([done = std::move(done)] { done(std::nullopt); });
    }

    void ask(platform::AskDialog, std::function<void(bool)> done) override {
        on_main([done = std::move(done)] { done(false); });
    }

    platform::Opener& opener() override { return *opener_; }

private:
    struct Record {
        bool visible = false;
        std::vector<platform::WindowEventHandler> handlers;
    };

    // A job from the main thread runs at once, ahead of jobs already posted from other threads;
    // order holds only as far as the poster keeps it.
    void on_main(std::function<void()> job) {
        if (main_thread_.on_main_thread()) {
            job();
        } else {
            main_thread_poster_->post(std::move(job));
        }
    }

    // Takes mutex_ through exists(), so it must not be called with the lock held. The answer can
    // be out of date once it returns.
    WindowResult<> known(std::string_view label) const {
        if (!exists(label)) {
            return fail(no_such_window(label));
        }
        return {};
    }

    WindowResult<> set_visible(std::string_view label, bool visible) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) {
            return fail(no_such_window(label));
        }
        it->second.visible = visible;
        return {};
    }

    void close_now(const std::string& label) {
        std::vector<platform::WindowEventHandler> handlers;
        {
            std::lock_guard lock(mutex_);
            auto it = windows_.find(label);
            // The record may have gone since close() checked it: if two closes are posted for one
            // window and the first removes it, the second ends here and destroyed is not sent
            // twice.
            if (it == windows_.end()) {
                return;
            }
            // Copied so the handlers can run unlocked: one that calls hide() or exists() would
            // otherwise lock the non-recursive mutex_ again on the same thread. A handler added
            // during the close is not in the copy and gets neither event.
            handlers = it->second.handlers;
        }
        WindowEvent request(WindowEventKind::close_requested, label);
        // All handlers share one request, and each sees it even after an earlier one has prevented
        // the close. The decision is read only after the last, so a single refusal keeps the
        // record.
        for (auto& handler : handlers) {
            handler(request);
        }
        if (request.close_prevented()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Erased before destroyed is sent, so a handler asking exists() gets false and can
            // create a window with the same label again. The copied handlers outlive the record.
            windows_.erase(label);
        }
        WindowEvent destroyed(WindowEventKind::destroyed, label);
        for (auto& handler : handlers) {
            handler(destroyed);
        }
    }

    std::shared_ptr<platform::Opener> opener_;
    std::shared_ptr<platform::MainThreadPoster> main_thread_poster_;
    // Takes the thread that constructs the host as the main one, so the host has to be made there.
    MainThreadCheck main_thread_;
    mutable std::mutex mutex_;
    // The transparent comparator lets find() and contains() take a string_view without building a
    // string.
    std::map<std::string, Record, std::less<>> windows_;
};

}  // namespace

std::shared_ptr<platform::WindowHost> make_headless_window_host(
    std::shared_ptr<platform::Opener> opener,
    std::shared_ptr<platform::MainThreadPoster> main_thread) {
    return std::make_shared<HeadlessHost>(std::move(opener), std::move(main_thread));
}

}  // namespace marvolin::desktop::host
