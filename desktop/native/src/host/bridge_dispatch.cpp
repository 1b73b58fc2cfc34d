/*
 * Takes a page's call from message text to reply text. parse_bridge_message splits the text into
 * command and arguments, dispatch_bridge_call checks permission and origin and then passes the
 * call to the program's command handler or, for names starting with "plugin:", to dispatch_plugin,
 * and reply_envelope writes the outcome as JSON. Outcomes travel through the respond callback
 * instead of a return value, because dialogs and the program's commands may answer later. Each
 * path has to end in one respond, or the page is left waiting.
 */
#include "host/bridge_dispatch.hpp"

#include <memory>

#include "log_targets.hpp"
#include "support/log.hpp"

namespace marvolin::desktop::host {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

BridgeReply reject(std::string text) {
    return fail(std::move(text));
}

// A missing key and a value of another type both read as absent, so a title of 5 is replaced by
// the caller's default.
std::optional<std::string> text_arg(const json::Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// An absent or unknown kind falls back to info; an empty optional equals neither text.
platform::MessageKind message_kind(const std::optional<std::string>& kind) {
    if (kind == "warning") {
        return platform::MessageKind::warning;
    }
    if (kind == "error") {
        return platform::MessageKind::error;
    }
    return platform::MessageKind::info;
}

// The page must ask for a folder outright: "directory" has to be the boolean true. "multiple" is
// turned down only when it is true; if absent or not a boolean it is ignored.
void dialog_open(BridgeWindow& window, const json::Json& args, const BridgeRespond& respond) {
    auto directory = args.find("directory");
    if (directory == args.end() || !directory->is_boolean() || !directory->get<bool>()) {
        respond(reject("only folders can be picked"));
        return;
    }
    if (auto multiple = args.find("multiple");
        multiple != args.end() && multiple->is_boolean() && multiple->get<bool>()) {
        respond(reject("only one folder can be picked"));
        return;
    }
    platform::FolderDialog dialog{text_arg(args, "title").value_or(""),
                                  text_arg(args, "defaultPath"), window.label()};
    // respond is captured by copy, as the dialog may end after this function has returned. No path
    // is answered with null, not with a rejection.
    window.pick_folder(std::move(dialog), [respond](std::optional<std::string> path) {
        respond(path ? json::Json(*path) : json::Json(nullptr));
    });
}

// Each missing text has a default, so this dialog is never rejected for its arguments.
void dialog_message(BridgeWindow& window, const json::Json& args, const BridgeRespond& respond) {
    platform::AskDialog dialog;
    dialog.title = text_arg(args, "title").value_or("");
    dialog.message = text_arg(args, "message").value_or("");
    dialog.kind = message_kind(text_arg(args, "kind"));
    dialog.ok_label = text_arg(args, "okLabel").value_or("OK");
    dialog.cancel_label = text_arg(args, "cancelLabel").value_or("Cancel");
    dialog.parent_label = window.label();
    window.ask(std::move(dialog), [respond](bool ok) { respond(json::Json(ok)); });
}

// The command itself was admitted in dispatch_bridge_call; here the address gets its own check,
// which must come before the opener sees it. A missing url is checked as an empty one.
BridgeReply opener_open_url(const HostSettings& settings, const json::Json& args) {
    auto url = text_arg(args, "url").value_or("");
    if (auto allowed = settings.permissions->check_open_url(url); !allowed) {
        return reject(allowed.error());
    }
    if (auto opened = settings.opener->open_url(url); !opened) {
        return reject(opened.error().text());
    }
    return json::Json(nullptr);
}

BridgeReply opener_reveal(const HostSettings& settings, const json::Json& args) {
    auto path = text_arg(args, "path");
    if (!path) {
        return reject("missing path");
    }
    if (auto revealed = settings.opener->reveal(*path); !revealed) {
        return reject(revealed.error().text());
    }
    return json::Json(nullptr);
}

// KEY must start with kPluginPrefix, which is cut off without a test: "plugin:app|version" becomes
// "app|version".
void dispatch_plugin(const HostSettings& settings, BridgeWindow& window, std::string_view key,
                     const json::Json& args, const BridgeRespond& respond) {
    auto command = key.substr(kPluginPrefix.size());
    if (command == "app|version") {
        respond(json::Json(settings.version));
    } else if (command == "event|listen") {
        // The page keeps its handlers; every event reaches every window, so the listen only
        // acknowledges that the subscription stands. Pages never unsubscribe.
        respond(args.value("handler", json::Json(nullptr)));
    } else if (command.starts_with("window|")) {
        // "window|" is 7 characters long, so "window|show" reaches the window as "show".
        respond(window.window_command(command.substr(7), args));
    } else if (command == "dialog|open") {
        dialog_open(window, args, respond);
    } else if (command == "dialog|message") {
        dialog_message(window, args, respond);
    } else if (command == "opener|open_url") {
        respond(opener_open_url(settings, args));
    } else if (command == "opener|reveal_item_in_dir") {
        respond(opener_reveal(settings, args));
    } else {
        respond(reject("Command " + std::string(key) + " is not available in this program"));
    }
}

}  // namespace

void dispatch_bridge_call(const HostSettings& settings, BridgeWindow& window,
                          std::string_view command, json::Json args, BridgeRespond respond) {
    // A page that is not ours gets no command: no grant admits a remote page, and the
    // program's own commands are checked for remote pages too.
    config::PageOrigin origin{window.page_is_local(),
                              window.page_is_local() ? "" : window.page_url()};
    if (auto allowed = settings.permissions->check(command, window.label(), window.label(), origin);
        !allowed) {
        respond(reject(allowed.error()));
        return;
    }
    // Holds even if the permission check admitted the call, so a remote page gets no further than
    // this.
    if (!origin.local) {
        respond(reject("Command " + std::string(command) + " not allowed by ACL"));
        return;
    }
    if (!command.starts_with(kPluginPrefix)) {
        if (!settings.commands) {
            respond(reject("no command handler"));
            return;
        }
        // args and respond are moved into the handler, which now owes the page its reply; neither
        // may be used here afterwards.
        settings.commands(
            platform::CommandCall{window.label(), std::string(command), std::move(args)},
            std::move(respond));
        return;
    }
    dispatch_plugin(settings, window, command, args, respond);
}

Result<std::pair<std::string, json::Json>, std::string> parse_bridge_message(
    std::string_view text) {
    // With exceptions turned off, unreadable text comes back as a discarded value, which is tested
    // next.
    auto message = json::Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return fail(std::string("malformed message"));
    }
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        return fail(std::string("malformed message: no command"));
    }
    json::Json args = json::Json::object();
    // Arguments that are not an object are dropped without an error: {"cmd":"x","args":[1]} gives
    // "x" with {}.
    if (auto it = message.find("args"); it != message.end() && it->is_object()) {
        args = std::move(*it);
    }
    return std::pair{cmd->get<std::string>(), std::move(args)};
}

// A null reply is still a success and is written as {"ok":null}.
std::string reply_envelope(const BridgeReply& reply) {
    json::Json envelope = json::Json::object();
    if (reply) {
        envelope["ok"] = *reply;
    } else {
        envelope["err"] = reply.error();
    }
    if (auto text = json::write(envelope, json::Style::compact)) {
        return *text;
    }
    log::warn(log_target::host, "reply not sent: it is not valid UTF-8");
    // A fixed text that needs no writer, so the page gets an error to act on even when its real
    // reply cannot be written.
    return R"({"err":"the reply is not valid UTF-8"})";
}

}  // namespace marvolin::desktop::host
