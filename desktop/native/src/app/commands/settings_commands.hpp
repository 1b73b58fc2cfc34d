// The bodies of the wizard, settings, device and folder commands. The first four run inside
// the dispatch; the others are tasks on the runtime, and the long ones do their file work as
// blocking-pool jobs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "app/commands/command_reply.hpp"
#include "app/lifecycle/app_state.hpp"
#include "service/maintenance.hpp"
#include "storage/resort.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop {

// The probe file the wizard writes and deletes in the target folder.
inline constexpr std::string_view kWizardWriteProbe = ".marvolin-write-probe";

// {"moved","unchanged","missing","elsewhere","errors"}
json::Json resort_report_json(const storage::ResortReport& report);
// {"missing","forgotten","unreachable"}
json::Json missing_report_json(const service::MissingReport& report);

// The paired phones of the running service; [] without one.
json::Json list_devices(App& app);
// The last finished run, or null.
json::Json get_last_run(App& app);
// Shows the target folder, or the one phone's folder when exactly one is paired and its
// folder exists.
CommandReply open_target_folder(App& app);
// Stores the wizard's settings; starts nothing.
CommandReply wizard_save(App& app, std::string_view target_dir, std::string_view server_name,
                         bool day_folders);

boost::asio::awaitable<CommandReply> open_pairing(AppHandle app);
boost::asio::awaitable<CommandReply> open_settings(AppHandle app);
boost::asio::awaitable<CommandReply> open_help(AppHandle app, std::optional<std::string> node);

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
// Counts, and with FORGET forgets, stored files that are gone from the PC.
boost::asio::awaitable<CommandReply> missing_files(AppHandle app, bool forget);

}  // namespace marvolin::desktop
