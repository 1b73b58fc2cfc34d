// The pages' native commands: the closed table of 23 names, how each call's arguments are
// taken, whether it runs inside the dispatch or as a task on the runtime, and its one answer.
#pragma once

#include <memory>
#include <string_view>

#include "app/commands/settings_commands.hpp"
#include "app/lifecycle/app_state.hpp"
#include "platform/window_host.hpp"

namespace marvolin::desktop {

// What the dispatcher's calls share: the App and the turn of the folder-layout changes.
struct CommandContext {
    explicit CommandContext(AppHandle app);

    const AppHandle app;
    LayoutChangeGate layout_gate;
};

// Whether COMMAND is one of the table's names: whole, byte for byte.
bool is_command(std::string_view command);

// Takes the call when its name is in the table (true): it is then answered exactly once,
// before the return for an inline command, later from a runtime task for the others. Any other
// name is left alone (false) and CALL and RESPOND are untouched.
bool invoke_handler(const std::shared_ptr<CommandContext>& context, platform::CommandCall& call,
                    platform::CommandResponder& respond);

// The host's command handler: invoke_handler, and the host's own rejection for other names.
platform::CommandHandler make_command_handler(AppHandle app);

}  // namespace marvolin::desktop
