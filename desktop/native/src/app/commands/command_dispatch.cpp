#include "app/commands/command_dispatch.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>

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

using SyncBody = CommandReply (*)(CommandContext& context, const json::Json& args);
using TaskBody = asio::awaitable<CommandReply> (*)(std::shared_ptr<CommandContext> context,
                                                   json::Json args);

struct Command {
    std::string_view name;
    SyncBody sync = nullptr;  // runs inside the dispatch
    TaskBody task = nullptr;  // runs as a task on the runtime
};

// The first argument that cannot be taken rejects the call.
#define MARVOLIN_TAKE_ARG(var, expr)                          \
    auto var = (expr);                                        \
    if (!var) {                                               \
        co_return CommandReply(fail(std::move(var.error()))); \
    }

CommandReply with_arg_error(std::string error) {
    return fail(std::move(error));
}

const std::array<Command, 23>& command_table() {
    static const std::array<Command, 23> table = {{
        {"get_status",
         [](CommandContext& c, const json::Json&) -> CommandReply { return get_status(*c.app); }},
        {"get_config",
         [](CommandContext& c, const json::Json&) -> CommandReply { return get_config(*c.app); }},
        {"wizard_defaults",
         [](CommandContext& c, const json::Json&) -> CommandReply {
             return wizard_defaults(*c.app);
         }},
        {"pairing_start",
         [](CommandContext& c, const json::Json&) { return pairing_start(*c.app); }},
        {"pairing_stop", [](CommandContext& c, const json::Json&) { return pairing_stop(*c.app); }},
        {"remove_device",
         [](CommandContext& c, const json::Json& a) {
             auto fingerprint = string_arg("remove_device", a, "fingerprint");
             if (!fingerprint) {
                 return with_arg_error(std::move(fingerprint.error()));
             }
             return remove_device(*c.app, *fingerprint);
         }},
        {"save_settings",
         [](CommandContext& c, const json::Json& a) {
             auto target = string_arg("save_settings", a, "targetDir");
             if (!target) {
                 return with_arg_error(std::move(target.error()));
             }
             auto name = string_arg("save_settings", a, "serverName");
             if (!name) {
                 return with_arg_error(std::move(name.error()));
             }
             return save_settings(c.app, *target, *name);
         }},
        {"open_log_folder",
         [](CommandContext& c, const json::Json&) { return open_log_folder(*c.app); }},
        {"target_in_onedrive",
         [](CommandContext&, const json::Json& a) -> CommandReply {
             auto path = string_arg("target_in_onedrive", a, "path");
             if (!path) {
                 return with_arg_error(std::move(path.error()));
             }
             return target_in_onedrive(*path);
         }},
        {"get_locale",
         [](CommandContext&, const json::Json&) -> CommandReply {
             return json::Json(get_locale());
         }},
        {"wizard_start",
         [](CommandContext& c, const json::Json&) { return wizard_start_command(c.app); }},
        {"list_devices",
         [](CommandContext& c, const json::Json&) -> CommandReply { return list_devices(*c.app); }},
        {"get_last_run",
         [](CommandContext& c, const json::Json&) -> CommandReply { return get_last_run(*c.app); }},
        {"open_target_folder",
         [](CommandContext& c, const json::Json&) { return open_target_folder(*c.app); }},
        {"wizard_save",
         [](CommandContext& c, const json::Json& a) {
             auto target = string_arg("wizard_save", a, "targetDir");
             if (!target) {
                 return with_arg_error(std::move(target.error()));
             }
             auto name = string_arg("wizard_save", a, "serverName");
             if (!name) {
                 return with_arg_error(std::move(name.error()));
             }
             auto day_folders = bool_arg("wizard_save", a, "dayFolders");
             if (!day_folders) {
                 return with_arg_error(std::move(day_folders.error()));
             }
             return wizard_save(*c.app, *target, *name, *day_folders);
         }},
        {"open_pairing", nullptr,
         [](std::shared_ptr<CommandContext> c, json::Json) { return open_pairing(c->app); }},
        {"open_settings", nullptr,
         [](std::shared_ptr<CommandContext> c, json::Json) { return open_settings(c->app); }},
        {"open_help", nullptr,
         [](std::shared_ptr<CommandContext> c, json::Json a) -> asio::awaitable<CommandReply> {
             MARVOLIN_TAKE_ARG(node, optional_string_arg("open_help", a, "node"));
             co_return co_await open_help(c->app, std::move(*node));
         }},
        {"set_folder_layout", nullptr,
         [](std::shared_ptr<CommandContext> c, json::Json a) -> asio::awaitable<CommandReply> {
             MARVOLIN_TAKE_ARG(day_folders, bool_arg("set_folder_layout", a, "dayFolders"));
             co_return co_await set_folder_layout(c->app, c->layout_gate, *day_folders);
         }},
        {"missing_files", nullptr,
         [](std::shared_ptr<CommandContext> c, json::Json a) -> asio::awaitable<CommandReply> {
             MARVOLIN_TAKE_ARG(forget, bool_arg("missing_files", a, "forget"));
             co_return co_await missing_files(c->app, *forget);
         }},
        {"firewall_status", nullptr,
         [](std::shared_ptr<CommandContext> c, json::Json) -> asio::awaitable<CommandReply> {
             co_return co_await firewall_status(c->app);
         }},
        {"firewall_allow", nullptr,
         [](std::shared_ptr<CommandContext> c, json::Json) -> asio::awaitable<CommandReply> {
             co_return co_await firewall_allow(c->app);
         }},
        {"get_health", nullptr,
         [](std::shared_ptr<CommandContext> c, json::Json) -> asio::awaitable<CommandReply> {
             co_return co_await get_health(c->app);
         }},
    }};
    return table;
}

#undef MARVOLIN_TAKE_ARG

const Command* find_command(std::string_view name) {
    const auto& table = command_table();
    auto it =
        std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
    return it == table.end() ? nullptr : &*it;
}

std::string failure_text(const std::exception& e) {
    return std::string("the command failed: ") + e.what();
}

asio::awaitable<void> run_task(std::shared_ptr<CommandContext> context, TaskBody body,
                               json::Json args, ReplyOnce reply) {
    try {
        reply.send(co_await body(std::move(context), std::move(args)));
    } catch (const std::exception& e) {
        reply.send(fail(failure_text(e)));
    }
}

}  // namespace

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
    ReplyOnce reply(std::move(respond));
    if (command->sync) {
        try {
            reply.send(command->sync(*context, call.args));
        } catch (const std::exception& e) {
            reply.send(fail(failure_text(e)));
        }
        return true;
    }
    context->app->services.runtime->spawn(
        run_task(context, command->task, std::move(call.args), std::move(reply)));
    return true;
}

platform::CommandHandler make_command_handler(AppHandle app) {
    auto context = std::make_shared<CommandContext>(std::move(app));
    return [context](platform::CommandCall call, platform::CommandResponder respond) {
        if (!invoke_handler(context, call, respond)) {
            respond(fail("command " + call.command + " not found"));
        }
    };
}

}  // namespace marvolin::desktop
