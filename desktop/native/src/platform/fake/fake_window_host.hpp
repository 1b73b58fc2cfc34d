// A recording window host for tests of the shell logic: windows are records, every call is
// logged as a line ("show settings"), and the test plays the user (close requests, dialog
// answers, navigations). Everything runs at once on the calling thread.
#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "platform/window_host.hpp"

namespace marvolin::desktop::platform::fake {

class FakeOpener final : public Opener {
public:
    Result<void> open_url(std::string_view url) override;
    Result<void> reveal(const std::filesystem::path& item) override;
    Result<void> open_path(const std::filesystem::path& path) override;

    // The next calls fail with ERROR until cleared with none.
    void fail_with(std::optional<IoError> error);
    std::vector<std::string> opened_urls() const;
    std::vector<std::filesystem::path> revealed() const;
    std::vector<std::filesystem::path> opened_paths() const;

private:
    mutable std::mutex mutex_;
    std::optional<IoError> failure_;
    std::vector<std::string> urls_;
    std::vector<std::filesystem::path> revealed_;
    std::vector<std::filesystem::path> paths_;
};

// A window as the fake keeps it.
struct FakeWindow {
    WindowSpec spec;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::vector<std::string> scripts;  // run_script calls, in order
};

class FakeWindowHost final : public WindowHost {
public:
    WindowResult<> create(WindowSpec spec) override;
    bool exists(std::string_view label) const override;
    WindowResult<bool> is_visible(std::string_view label) const override;
    WindowResult<> show(std::string_view label) override;
    WindowResult<> hide(std::string_view label) override;
    WindowResult<> unminimize(std::string_view label) override;
    WindowResult<> focus(std::string_view label) override;
    WindowResult<> close(std::string_view label) override;
    WindowResult<> run_script(std::string_view label, std::string script) override;
    WindowResult<> add_event_handler(std::string_view label, WindowEventHandler handler) override;
    void emit(std::string_view event, const json::Json& payload) override;
    void pick_folder(FolderDialog dialog,
                     std::function<void(std::optional<std::string>)> done) override;
    void ask(AskDialog dialog, std::function<void(bool)> done) override;
    Opener& opener() override { return opener_; }
    void offer_activation_token(std::string token) override;

    // --- for the test ---
    // Every call in order: "create wizard", "show settings", "emit status", "ask",
    // "activation token T", ...
    std::vector<std::string> calls() const;
    std::optional<FakeWindow> window(std::string_view label) const;
    std::vector<std::string> labels() const;
    // The user minimises the window.
    void minimize(std::string_view label);
    // The user closes the window from its title bar; returns whether it was destroyed.
    bool user_close(std::string_view label);
    // The window's filter (or the default own-pages rule) asked about URL.
    NavigationDecision navigate(std::string_view label, std::string_view url) const;
    // The next create fails with ERROR (once).
    void fail_next_create(WindowError error);
    std::vector<std::pair<std::string, json::Json>> emitted() const;
    std::vector<FolderDialog> folder_dialogs() const;
    std::vector<AskDialog> ask_dialogs() const;
    // Answers given to the next dialogs, in order; without one a dialog is cancelled.
    void queue_folder_answer(std::optional<std::string> path);
    void queue_ask_answer(bool ok);
    FakeOpener& fake_opener() { return opener_; }

private:
    struct Entry {
        FakeWindow window;
        std::vector<WindowEventHandler> handlers;
    };
    using Windows = std::map<std::string, Entry, std::less<>>;

    // Applies CHANGE to the window under the lock and logs "VERB label".
    WindowResult<> change(std::string_view verb, std::string_view label,
                          const std::function<void(FakeWindow&)>& change);
    void record(std::string call);
    std::vector<WindowEventHandler> handlers_of(std::string_view label) const;
    // Fires close_requested; unless prevented the window goes and destroyed fires.
    bool close_request(std::string_view label);

    mutable std::mutex mutex_;
    Windows windows_;
    std::vector<std::string> calls_;
    std::optional<WindowError> next_create_failure_;
    std::vector<std::pair<std::string, json::Json>> emitted_;
    std::vector<FolderDialog> folder_dialogs_;
    std::vector<AskDialog> ask_dialogs_;
    std::deque<std::optional<std::string>> folder_answers_;
    std::deque<bool> ask_answers_;
    FakeOpener opener_;
};

}  // namespace marvolin::desktop::platform::fake
