// The program's windows as the shell logic sees them: each a page of our own in a window
// addressed by its label, with its events, plus the dialogs and the system's opener.
//
// Every call may come from any thread. On the main thread the work happens at once; from any
// other thread it is posted to the main thread and the call returns without waiting, so a
// runtime worker never blocks on the event loop (a posted failure is logged, not returned).
// Handlers and dialog answers always run on the main thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop::platform {

// Logical (device-independent) pixels, width x height.
struct LogicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// Every page of the program is served under this origin, from the embedded pages.
inline constexpr std::string_view kPageScheme = "marvolin";
inline constexpr std::string_view kPageOrigin = "marvolin://localhost/";

// Whether URL is one of the program's own pages: its scheme is ours (exact, case-sensitive).
inline bool is_own_page(std::string_view url) {
    return url.size() > kPageScheme.size() && url.starts_with(kPageScheme) &&
           url[kPageScheme.size()] == ':';
}

// What an activation token may be (see WindowHost::offer_activation_token): printable ASCII,
// 1 to 4096 bytes, as launchers and compositors hand them out; nothing else reaches the display.
inline bool is_activation_token(std::string_view token) {
    return !token.empty() && token.size() <= 4096 &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

enum class NavigationDecision { allow, refuse };
// Asked for every top-level navigation a window's page starts, with the full address.
using NavigationFilter = std::function<NavigationDecision(std::string_view url)>;

struct WindowSpec {
    std::string label;
    // An address inside the program's own pages: "index.html", "help/help-en.html?start=x".
    std::string page;
    std::string title;
    LogicalSize inner_size;
    LogicalSize min_inner_size;
    // A PNG picture, decoded at every creation; empty leaves the default icon.
    std::vector<std::uint8_t> icon_png;
    bool visible = false;  // hidden windows are still laid out at their inner size
    bool centred = true;
    // Without one, a window stays on the program's own pages: every other top-level
    // navigation is refused, so a remote page never runs next to the page bridge.
    NavigationFilter navigation_filter;
};

enum class WindowEventKind {
    close_requested,  // title bar, window manager or the page's close(): may be prevented
    destroyed,        // the window is gone; its label is free again
};

class WindowEvent {
public:
    WindowEvent(WindowEventKind kind, std::string label) : kind_(kind), label_(std::move(label)) {}

    WindowEventKind kind() const { return kind_; }
    const std::string& label() const { return label_; }
    // Keeps the window open; only meaningful for close_requested.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    WindowEventKind kind_;
    std::string label_;
    bool close_prevented_ = false;
};

// Runs for every event of the window it is attached to, in the order attached.
using WindowEventHandler = std::function<void(WindowEvent&)>;

enum class WindowErrorKind {
    no_such_window,  // no window has that label (any more)
    label_taken,     // create: a window with that label exists
    bad_icon,        // create: the icon does not decode
    failed,          // the platform refused the operation
};

struct WindowError {
    WindowErrorKind kind = WindowErrorKind::failed;
    std::string message;

    [[nodiscard]] const std::string& text() const { return message; }
    friend bool operator==(const WindowError&, const WindowError&) = default;
};

template <class T = void>
using WindowResult = Result<T, WindowError>;

struct FolderDialog {
    std::string title;
    std::optional<std::string> default_path;
    std::optional<std::string> parent_label;  // modal to that window when it exists
};

enum class MessageKind { info, warning, error };

struct AskDialog {
    std::string title;
    std::string message;  // shown as given: never read as a format, empty lines kept
    MessageKind kind = MessageKind::info;
    std::string ok_label;
    std::string cancel_label;
    std::optional<std::string> parent_label;
};

// The system's default handlers for links and folders.
class Opener {
public:
    virtual ~Opener() = default;
    // http, https, mailto, tel... with the desktop's default program for the address.
    virtual Result<void> open_url(std::string_view url) = 0;
    // Shows the item in the file manager, selected where the file manager can.
    virtual Result<void> reveal(const std::filesystem::path& item) = 0;
    // Opens PATH with the desktop's default program for it: a folder in the file manager.
    virtual Result<void> open_path(const std::filesystem::path& path) = 0;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Builds the window; fails with label_taken or bad_icon before anything is built.
    virtual WindowResult<> create(WindowSpec spec) = 0;
    virtual bool exists(std::string_view label) const = 0;
    // True from a show on, also while the window still waits for its page to be drawn.
    virtual WindowResult<bool> is_visible(std::string_view label) const = 0;

    // A window appears with its page drawn: until the view has drawn it, a show (or a focus)
    // waits, at most a few seconds.
    virtual WindowResult<> show(std::string_view label) = 0;
    virtual WindowResult<> hide(std::string_view label) = 0;
    virtual WindowResult<> unminimize(std::string_view label) = 0;
    virtual WindowResult<> focus(std::string_view label) = 0;
    // A close request, as from the title bar: the window's handlers may prevent it.
    virtual WindowResult<> close(std::string_view label) = 0;
    // Runs SCRIPT in the window's page; not awaited, scripts of one window run in order.
    virtual WindowResult<> run_script(std::string_view label, std::string script) = 0;
    virtual WindowResult<> add_event_handler(std::string_view label,
                                             WindowEventHandler handler) = 0;

    // Sends EVENT with PAYLOAD to every window's listeners, hidden windows included.
    virtual void emit(std::string_view event, const json::Json& payload) = 0;

    // The chosen folder, or none when the user cancelled.
    virtual void pick_folder(FolderDialog dialog,
                             std::function<void(std::optional<std::string>)> done) = 0;
    // True when the user chose the OK button.
    virtual void ask(AskDialog dialog, std::function<void(bool)> done) = 0;

    virtual Opener& opener() = 0;

    // A token from whoever asked for a window (a second start, the tray's host) that lets the
    // next window brought to the front take the focus: the xdg-activation token on Wayland, the
    // startup id on X11. Used once; a host that needs none ignores it.
    virtual void offer_activation_token(std::string token) { (void)token; }
};

// A page's call of one of the program's own commands, after the host's checks.
struct CommandCall {
    std::string window_label;
    std::string command;  // "get_status", "wizard_save", ...
    json::Json args;      // an object; {} for a command without arguments
};

// The reply as JSON, or the rejection text the page receives unchanged.
using CommandReply = Result<json::Json, std::string>;
// Called exactly once, from any thread.
using CommandResponder = std::function<void(CommandReply)>;
// The program's command dispatch; it may answer later, from another thread.
using CommandHandler = std::function<void(CommandCall call, CommandResponder respond)>;

}  // namespace marvolin::desktop::platform
