// The commands that open something: the log folder and the target folder with the system's
// handler, and the pairing, settings and help windows.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_reply.hpp"
#include "app/lifecycle/app_state.hpp"

namespace marvolin::desktop {

// Shows the folder of the daily log files.
CommandReply open_log_folder(App& app);
// Shows the target folder, or the one phone's folder when exactly one is paired and its
// folder exists.
CommandReply open_target_folder(App& app);

boost::asio::awaitable<CommandReply> open_pairing(AppHandle app);
boost::asio::awaitable<CommandReply> open_settings(AppHandle app);
boost::asio::awaitable<CommandReply> open_help(AppHandle app, std::optional<std::string> node);

}  // namespace marvolin::desktop
