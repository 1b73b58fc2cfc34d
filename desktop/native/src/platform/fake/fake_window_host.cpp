/*
 * Simulates windows, dialogs and the opening of links and files in memory, so a test can drive the
 * window code without a desktop. Window operations are journalled and then applied to an entry
 * looked up by label, where visibility, focus, scripts and handlers are kept. Closing sends a
 * request to the window's handlers, removes the entry unless one of them prevents it, and then
 * reports the destruction. Dialogs are answered at once from queues the test fills beforehand. The
 * lock is released before handlers, navigation filters and dialog callbacks run, since these may
 * call back into the host.
 */
#include "platform/fake/fake_window_host.hpp"

namespace marvolin::desktop::platform::fake {

namespace {

WindowError no_such_window(std::string_view label) {
    return WindowError{WindowErrorKind::no_such_window,
                       "no window with the label " + std::string(label)};
}

}  // namespace

Result<void> FakeOpener::open_url(std::string_view url) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, as in reveal() and open_path(), so a test sees failed
    // attempts too.
    urls_.emplace_back(url);
    if (failure_) {
        return fail(*failure_);
    }
    return {};
}

Result<void> FakeOpener::reveal(const std::filesystem::path& item) {
    std::lock_guard lock(mutex_);
    revealed_.push_back(item);
    if (failure_) {
        return fail(*failure_);
    }
    return {};
}

Result<void> FakeOpener::open_path(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(path);
    if (failure_) {
        return fail(*failure_);
    }
    return {};
}

void FakeOpener::fail_with(std::optional<IoError> error) {
    // The error applies to all three kinds of opening and stays until replaced; passing an empty
    // optional makes them succeed again.
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

std::vector<std::string> FakeOpener::opened_urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

std::vector<std::filesystem::path> FakeOpener::revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
}

std::vector<std::filesystem::path> FakeOpener::opened_paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

void FakeWindowHost::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

WindowResult<> FakeWindowHost::create(WindowSpec spec) {
    std::lock_guard lock(mutex_);
    // Journalled first, so creations that fail below still appear in calls().
    calls_.push_back("create " + spec.label);
    if (next_create_failure_) {
        auto error = std::move(*next_create_failure_);
        // The failure is used up here, so the next create goes through the normal checks. It also
        // comes before the label check and wins over a taken label.
        next_create_failure_.reset();
        return fail(std::move(error));
    }
    if (windows_.contains(spec.label)) {
        return fail(WindowError{WindowErrorKind::label_taken,
                                "a window with the label " + spec.label + " exists"});
    }
    // The label is copied because the spec that holds it is moved into the entry before the map
    // insertion.
    auto label = spec.label;
    Entry entry;
    entry.window.visible = spec.visible;
    // A window created visible also starts with the focus. Focus is tracked per window, and
    // nothing here takes it away from the others.
    entry.window.focused = spec.visible;
    entry.window.spec = std::move(spec);
    windows_.emplace(std::move(label), std::move(entry));
    return {};
}

bool FakeWindowHost::exists(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

WindowResult<bool> FakeWindowHost::is_visible(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return fail(no_such_window(label));
    }
    return it->second.window.visible;
}

// Shared path of the operations that alter a window: journal the verb and label, look the window
// up, then apply the change. An unknown label is journalled too, and then returned as an error.
// The change runs while the lock is held, so it must touch just the window it is given and not
// call the host.
WindowResult<> FakeWindowHost::change(std::string_view verb, std::string_view label,
                                      const std::function<void(FakeWindow&)>& apply) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(verb) + " " + std::string(label));
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return fail(no_such_window(label));
    }
    apply(it->second.window);
    return {};
}

WindowResult<> FakeWindowHost::show(std::string_view label) {
    // Showing changes neither the focus nor the minimized state; callers have to ask for those
    // separately.
    return change("show", label, [](FakeWindow& w) { w.visible = true; });
}

WindowResult<> FakeWindowHost::hide(std::string_view label) {
    return change("hide", label, [](FakeWindow& w) {
        w.visible = false;
        w.focused = false;
    });
}

WindowResult<> FakeWindowHost::unminimize(std::string_view label) {
    return change("unminimize", label, [](FakeWindow& w) { w.minimized = false; });
}

WindowResult<> FakeWindowHost::focus(std::string_view label) {
    // Focus is set even on a hidden or minimized window, so a test for a usable window must check
    // the other flags as well.
    return change("focus", label, [](FakeWindow& w) { w.focused = true; });
}

WindowResult<> FakeWindowHost::run_script(std::string_view label, std::string script) {
    // The journal gets "script" and the label, while the text goes to the window's own list.
    // Capturing by reference works because change() runs the lambda before it returns.
    return change("script", label, [&](FakeWindow& w) { w.scripts.push_back(std::move(script)); });
}

WindowResult<> FakeWindowHost::add_event_handler(std::string_view label,
                                                 WindowEventHandler handler) {
    // Unlike the operations above, adding a handler leaves no entry in the journal.
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return fail(no_such_window(label));
    }
    it->second.handlers.push_back(std::move(handler));
    return {};
}

std::vector<WindowEventHandler> FakeWindowHost::handlers_of(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? std::vector<WindowEventHandler>{} : it->second.handlers;
}

bool FakeWindowHost::close_request(std::string_view label) {
    // Handlers run without the lock: they call back into the host (hide, for one).
    auto handlers = handlers_of(label);
    // One request object goes through all the handlers. A handler that prevents the close does not
    // stop the later ones from seeing the request.
    WindowEvent request(WindowEventKind::close_requested, std::string(label));
    for (auto& handler : handlers) {
        handler(request);
    }
    if (request.close_prevented()) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Looked up again because a handler may have closed the window itself while the lock was
        // free. In that case this call returns false and does not announce the destruction a
        // second time.
        auto it = windows_.find(label);
        if (it == windows_.end()) {
            return false;
        }
        windows_.erase(it);
    }
    // Sent after the entry is gone, so a handler that asks finds that the window no longer exists.
    // It goes to the handlers copied at the start, as the entry's own list was erased with it.
    WindowEvent destroyed(WindowEventKind::destroyed, std::string(label));
    for (auto& handler : handlers) {
        handler(destroyed);
    }
    return true;
}

WindowResult<> FakeWindowHost::close(std::string_view label) {
    record("close " + std::string(label));
    if (!exists(label)) {
        return fail(no_such_window(label));
    }
    // The result is dropped, so close() succeeds even when a handler prevents it and the window
    // stays open. A test can tell the two apart with exists().
    close_request(label);
    return {};
}

bool FakeWindowHost::user_close(std::string_view label) {
    // Takes the same path as close() but without a journal entry, so calls() shows the program's
    // closes and not the user's. False means prevented or no such window.
    return close_request(label);
}

void FakeWindowHost::minimize(std::string_view label) {
    std::lock_guard lock(mutex_);
    // An unknown label is ignored. The window stays marked visible, so minimized and hidden remain
    // separate states.
    if (auto it = windows_.find(label); it != windows_.end()) {
        it->second.window.minimized = true;
        it->second.window.focused = false;
    }
}

NavigationDecision FakeWindowHost::navigate(std::string_view label, std::string_view url) const {
    NavigationFilter filter;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) {
            return NavigationDecision::refuse;
        }
        // Copied so that the filter can run after the lock is released.
        filter = it->second.window.spec.navigation_filter;
    }
    if (filter) {
        return filter(url);
    }
    // Without a filter of its own, a window may go to the pages that is_own_page() accepts and is
    // refused the rest.
    return is_own_page(url) ? NavigationDecision::allow : NavigationDecision::refuse;
}

void FakeWindowHost::emit(std::string_view event, const json::Json& payload) {
    std::lock_guard lock(mutex_);
    calls_.push_back("emit " + std::string(event));
    emitted_.emplace_back(std::string(event), payload);
}

void FakeWindowHost::offer_activation_token(std::string token) {
    record("activation token " + token);
}

void FakeWindowHost::pick_folder(FolderDialog dialog,
                                 std::function<void(std::optional<std::string>)> done) {
    std::optional<std::string> answer;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("pick_folder");
        folder_dialogs_.push_back(std::move(dialog));
        // With no answer queued the result stays empty, the same as a queued empty answer. Each
        // dialog uses up one answer, oldest first.
        if (!folder_answers_.empty()) {
            answer = std::move(folder_answers_.front());
            folder_answers_.pop_front();
        }
    }
    // Called before pick_folder() returns and on the caller's thread, so the caller must have its
    // state ready before it asks.
    done(std::move(answer));
}

void FakeWindowHost::ask(AskDialog dialog, std::function<void(bool)> done) {
    // An empty queue counts as a no, so a test that expects agreement has to queue true first.
    bool answer = false;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("ask");
        ask_dialogs_.push_back(std::move(dialog));
        if (!ask_answers_.empty()) {
            answer = ask_answers_.front();
            ask_answers_.pop_front();
        }
    }
    done(answer);
}

std::vector<std::string> FakeWindowHost::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::optional<FakeWindow> FakeWindowHost::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        return std::nullopt;
    }
    // A copy of the state at this moment; later changes to the window do not show in it.
    return it->second.window;
}

std::vector<std::string> FakeWindowHost::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, entry] : windows_) {
        out.push_back(label);
    }
    return out;
}

void FakeWindowHost::fail_next_create(WindowError error) {
    std::lock_guard lock(mutex_);
    // Holds a single failure: a second call before the next create replaces the first.
    next_create_failure_ = std::move(error);
}

std::vector<std::pair<std::string, json::Json>> FakeWindowHost::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::vector<FolderDialog> FakeWindowHost::folder_dialogs() const {
    std::lock_guard lock(mutex_);
    return folder_dialogs_;
}

std::vector<AskDialog> FakeWindowHost::ask_dialogs() const {
    std::lock_guard lock(mutex_);
    return ask_dialogs_;
}

void FakeWindowHost::queue_folder_answer(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    folder_answers_.push_back(std::move(path));
}

void FakeWindowHost::queue_ask_answer(bool ok) {
    std::lock_guard lock(mutex_);
    ask_answers_.push_back(ok);
}

}  // namespace marvolin::desktop::platform::fake
