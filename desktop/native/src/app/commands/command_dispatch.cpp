/*
 * Routes a page's command call by name to its body and turns whatever the body gives, or throws,
 * into the call's answer. A static table pairs names with inline or task bodies, and the wrappers
 * that build its entries take the arguments first, so a body sees typed values and a bad argument
 * is rejected before it runs. invoke_handler looks the name up and only then moves the responder
 * into a ReplyOnce, which stays on the stack for an inline body or travels with run_task onto the
 * runtime. The calls of one handler share one CommandContext.
 */
#include "app/commands/command_dispatch.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <tuple>
#include <variant>

#include "app/commands/command_args.hpp"
#include "app/commands/command_reply.hpp"
#include "app/commands/device_commands.hpp"
#include "app/commands/opener_commands.hpp"
#include "app/commands/status_commands.hpp"
#include "app/firewall/firewall_commands.hpp"
#include "app/health/health_command.hpp"
#include "app/texts/ui_text.hpp"
#include "support/log.hpp"

namespace marvolin::desktop {

namespace asio = boost::asio;

namespace {

// A body that runs to completion inside the dispatch, and one that runs as a task on the
// runtime and answers when it ends. Each takes the call's argument object whole.
using InlineBody = std::function<CommandReply(CommandContext& context, const json::Json& args)>;
using TaskBody = std::function<asio::awaitable<CommandReply>(
    std::shared_ptr<CommandContext> context, json::Json args)>;

// The alternative held in body decides how the call runs: invoke_handler tests for InlineBody and
// treats anything else as a task. The name is only a view, so it must point at text that outlives
// the table, as the string literals do.
struct Command {
    std::string_view name;
    std::variant<InlineBody, TaskBody> body;
};

// An inline command that takes the arguments PARAMS (none when left out); BODY gets the
// context and their values.
template <class Body, class... Ts>
Command runs_inline(std::string_view name, std::tuple<Arg<Ts>...> params, Body body) {
    // The closure keeps its own copies of name, params and body, because the table calls it long
    // after this function has returned.
    return {
        name, InlineBody([name, params, body](CommandContext& context,
                                              const json::Json& args) -> CommandReply {
            // For "remove_device" with {"fingerprint":"ab"} this gives a tuple holding "ab", and
            // the body is called with the context and "ab". Without that key it gives the failure
            // text, which becomes the rejection.
            auto values = take_all(name, args, params);
            if (!values) {
                return fail(std::move(values.error()));
            }
            // The values belong to this one call, so they are moved into the body's parameters
            // instead of copied.
            return std::apply(
                [&](auto&... value) -> CommandReply { return body(context, std::move(value)...); },
                *values);
        })};
}
template <class Body>
Command runs_inline(std::string_view name, Body body) {
    // takes() is an empty tuple, so take_all looks at no key and cannot fail; whatever the page
    // sent along is ignored.
    return runs_inline(name, takes(), body);
}

// The task's own steps: its arguments, then its body.
template <class Body, class... Ts>
asio::awaitable<CommandReply> task_steps(std::string_view name, std::tuple<Arg<Ts>...> params,
                                         Body body, std::shared_ptr<CommandContext> context,
                                         json::Json args) {
    // This coroutine starts only once it is awaited, when the function that made it has already
    // returned. All its parameters are therefore held by value in its frame; a reference to the
    // caller's data could dangle here.
    auto values = take_all(name, args, params);
    if (!values) {
        co_return fail(std::move(values.error()));
    }
    // Awaiting here, and not just handing the inner task back, keeps this frame and the body in it
    // alive until the task ends. A body that is itself a coroutine lambda needs its closure for
    // that long.
    co_return co_await std::apply(
        [&](auto&... value) { return body(std::move(context), std::move(value)...); }, *values);
}

// A task command that takes the arguments PARAMS (none when left out).
template <class Body, class... Ts>
Command runs_as_task(std::string_view name, std::tuple<Arg<Ts>...> params, Body body) {
    return {name, TaskBody([name, params, body](std::shared_ptr<CommandContext> context,
                                                json::Json args) {
                // A plain call and not a coroutine: the captures are copied into the frame of
                // task_steps, so the task does not depend on the function object that started it.
                return task_steps(name, params, body, std::move(context), std::move(args));
            })};
}
template <class Body>
Command runs_as_task(std::string_view name, Body body) {
    return runs_as_task(name, takes(), body);
}

using Context = std::shared_ptr<CommandContext>;

// Built on the first call and never changed after, so pointers into it stay valid. The size must
// match the entries: with fewer than 23 the code still compiles, but the rest get an empty name
// and an empty InlineBody, which the name "" would then find.
const std::array<Command, 23>& command_table() {
    static const std::array<Command, 23> table = {
        runs_inline("get_status",
                    [](CommandContext& c) -> CommandReply { return get_status(*c.app); }),
        runs_inline("get_config",
                    [](CommandContext& c) -> CommandReply { return get_config(*c.app); }),
        runs_inline("wizard_defaults",
                    [](CommandContext& c) -> CommandReply { return wizard_defaults(*c.app); }),
        runs_inline("pairing_start", [](CommandContext& c) { return pairing_start(*c.app); }),
        runs_inline("pairing_stop", [](CommandContext& c) { return pairing_stop(*c.app); }),
        runs_inline("remove_device", takes(text("fingerprint")),
                    [](CommandContext& c, std::string fingerprint) {
                        return remove_device(*c.app, fingerprint);
                    }),
        runs_inline("save_settings", takes(text("targetDir"), text("serverName")),
                    [](CommandContext& c, std::string target_dir, std::string server_name) {
                        return save_settings(c.app, target_dir, server_name);
                    }),
        runs_inline("open_log_folder", [](CommandContext& c) { return open_log_folder(*c.app); }),
        runs_inline("target_in_onedrive", takes(text("path")),
                    [](CommandContext&, std::string path) -> CommandReply {
                        return target_in_onedrive(path);
                    }),
        runs_inline("get_locale",
                    [](CommandContext&) -> CommandReply { return json::Json(get_locale()); }),
        runs_inline("wizard_start", [](CommandContext& c) { return wizard_start_command(c.app); }),
        runs_inline("list_devices",
                    [](CommandContext& c) -> CommandReply { return list_devices(*c.app); }),
        runs_inline("get_last_run",
                    [](CommandContext& c) -> CommandReply { return get_last_run(*c.app); }),
        runs_inline("open_target_folder",
                    [](CommandContext& c) { return open_target_folder(*c.app); }),
        runs_inline("wizard_save", takes(text("targetDir"), text("serverName"), flag("dayFolders")),
                    [](CommandContext& c, std::string target_dir, std::string server_name,
                       bool day_folders) {
                        return wizard_save(*c.app, target_dir, server_name, day_folders);
                    }),
        runs_as_task("open_pairing", [](Context c) { return open_pairing(c->app); }),
        runs_as_task("open_settings", [](Context c) { return open_settings(c->app); }),
        runs_as_task("open_help", takes(optional_text("node")),
                     [](Context c, std::optional<std::string> node) {
                         return open_help(c->app, std::move(node));
                     }),
        runs_as_task("set_folder_layout", takes(flag("dayFolders")),
                     [](Context c, bool day_folders) -> asio::awaitable<CommandReply> {
                         // Awaited inside the lambda's own coroutine, whose frame holds c, so the
                         // context that owns the gate lives until the change has ended.
                         co_return co_await set_folder_layout(c->app, c->layout_gate, day_folders);
                     }),
        runs_as_task("missing_files", takes(flag("forget")),
                     [](Context c, bool forget) { return missing_files(c->app, forget); }),
        runs_as_task("firewall_status",
                     [](Context c) -> asio::awaitable<CommandReply> {
                         co_return co_await firewall_status(c->app);
                     }),
        runs_as_task("firewall_allow",
                     [](Context c) -> asio::awaitable<CommandReply> {
                         co_return co_await firewall_allow(c->app);
                     }),
        runs_as_task("get_health",
                     [](Context c) -> asio::awaitable<CommandReply> {
                         co_return co_await get_health(c->app);
                     }),
    };
    return table;
}

// A linear search for the exact name; null when there is none. The pointer goes into the static
// table, so a caller may keep it and must not free it.
const Command* find_command(std::string_view name) {
    const auto& table = command_table();
    auto it =
        std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
    return it == table.end() ? nullptr : &*it;
}

std::string failure_text(const std::exception& e) {
    return std::string("the command failed: ") + e.what();
}

// The task keeps its own copy of the body and owns the reply. When its frame is destroyed before
// the body ends, the destructor of reply still rejects the call.
asio::awaitable<void> run_task(std::shared_ptr<CommandContext> context, TaskBody body,
                               json::Json args, ReplyOnce reply) {
    try {
        reply.send(co_await body(std::move(context), std::move(args)));
    } catch (const std::exception& e) {
        // If the throw came out of the first send, the responder is already spent and this send
        // does nothing, so the page never gets a second answer.
        reply.send(fail(failure_text(e)));
    }
}

}  // namespace

// layout_gate is built from the member app, not the parameter, which has been moved from by then.
// This works because app is declared before layout_gate; swapping the two fields would read app
// before it exists.
CommandContext::CommandContext(AppHandle app_handle)
    : app(std::move(app_handle)), layout_gate(app->services.runtime->executor()) {}

bool is_command(std::string_view command) {
    return find_command(command) != nullptr;
}

bool invoke_handler(const std::shared_ptr<CommandContext>& context, platform::CommandCall& call,
                    platform::CommandResponder& respond) {
    const Command* command = find_command(call.command);
    if (!command) {
        return false;
    }
    // Only after the name was found: moving the responder earlier would leave the caller nothing
    // to reject an unknown name with.
    ReplyOnce reply(std::move(respond));
    if (const auto* body = std::get_if<InlineBody>(&command->body)) {
        try {
            reply.send((*body)(*context, call.args));
        } catch (const std::exception& e) {
            reply.send(fail(failure_text(e)));
        }
        return true;
    }
    // The arguments are moved out of the call because the task runs on after this function
    // returns; an inline body can read them in place.
    context->app->services.runtime->spawn(run_task(context, std::get<TaskBody>(command->body),
                                                   std::move(call.args), std::move(reply)));
    return true;
}

// The context is made once here and captured, so every call through this handler meets the same
// layout gate. A context for each call would give each its own gate, and layout changes would no
// longer take turns.
platform::CommandHandler make_command_handler(AppHandle app) {
    auto context = std::make_shared<CommandContext>(std::move(app));
    return [context](platform::CommandCall call, platform::CommandResponder respond) {
        if (!invoke_handler(context, call, respond)) {
            respond(fail("command " + call.command + " not found"));
        }
    };
}

}  // namespace marvolin::desktop
