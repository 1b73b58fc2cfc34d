// The host side of the page bridge: one call of a page ({cmd, args}) checked and carried out.
// No GTK here: the calling window is reached through BridgeWindow.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/window_host_factory.hpp"
#include "support/error.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop::host {

// The reply, or the rejection text the page receives as it is.
using BridgeReply = Result<json::Json, std::string>;
using BridgeRespond = std::function<void(BridgeReply)>;

// What a call needs of the window whose page made it.
class BridgeWindow {
public:
    virtual ~BridgeWindow() = default;
    virtual const std::string& label() const = 0;
    // The page is one of the program's own (served under our scheme).
    virtual bool page_is_local() const = 0;
    // The page's address.
    virtual std::string page_url() const = 0;
    // "set_size", "center", "current_monitor", "outer_position", "outer_size", "set_position",
    // "show", "set_focus", "close", on this window.
    virtual BridgeReply window_command(std::string_view command, const json::Json& args) = 0;
    virtual void pick_folder(platform::FolderDialog dialog,
                             std::function<void(std::optional<std::string>)> done) = 0;
    virtual void ask(platform::AskDialog dialog, std::function<void(bool)> done) = 0;
};

// Carries out one call; RESPOND is called exactly once, possibly later and, for the program's
// own commands, from another thread.
void dispatch_bridge_call(const HostSettings& settings, BridgeWindow& window,
                          std::string_view command, json::Json args, BridgeRespond respond);

// Parses a page's message {cmd, args}; args default to {}.
Result<std::pair<std::string, json::Json>, std::string> parse_bridge_message(std::string_view text);

// The envelope the bridge unwraps: {"ok": reply} or {"err": text}.
std::string reply_envelope(const BridgeReply& reply);

}  // namespace marvolin::desktop::host
