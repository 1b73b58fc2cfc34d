// The commands about the settings: the settings view and the wizard's defaults, the wizard's
// save and start, the settings change, the folder layout with its re-sort, and the OneDrive
// check of a target folder.
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "app/commands/command_reply.hpp"
#include "app/lifecycle/app_state.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop {

// The stored settings; null when there are none or they cannot be read.
json::Json get_config(App& app);
// The stored target folder and name, else the proposed ones.
json::Json wizard_defaults(App& app);
// Stores the wizard's settings; starts nothing.
CommandReply wizard_save(App& app, std::string_view target_dir, std::string_view server_name,
                         bool day_folders);
// The wizard's start: null once a service runs; "error.not_running" without settings.
CommandReply wizard_start_command(const AppHandle& app);
// Stores a new target folder and name and restarts the service with them.
CommandReply save_settings(const AppHandle& app, std::string_view target_dir,
                           std::string_view server_name);
// Whether the path (blanks around it ignored) lies in a OneDrive folder.
json::Json target_in_onedrive(std::string_view path);

// Lets one folder-layout change run at a time, in the order the calls came: two re-sorts
// moving the same files at once could each record a path the other has moved on from.
class LayoutChangeGate {
public:
    explicit LayoutChangeGate(const boost::asio::any_io_executor& executor);
    // Waits for the turn of this call; the turn ends with the returned guard.
    boost::asio::awaitable<std::shared_ptr<void>> enter();

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> turns_;
};

// Switches the folder layout (restarting the service when it changed), then re-sorts the
// stored files on the running service.
boost::asio::awaitable<CommandReply> set_folder_layout(AppHandle app, LayoutChangeGate& gate,
                                                       bool day_folders);

}  // namespace marvolin::desktop
