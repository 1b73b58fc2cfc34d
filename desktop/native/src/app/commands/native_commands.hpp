// The bodies of the page commands that belong to the dispatcher itself: status, settings view,
// wizard defaults, pairing, device removal, the settings change, the log folder and the
// OneDrive check. Each gives the reply's JSON or the rejection text the page shows.
#pragma once

#include <string>
#include <string_view>

#include "app/commands/command_reply.hpp"
#include "app/lifecycle/app_state.hpp"
#include "pairing.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop {

// The probe file the settings change writes and deletes in the target folder.
inline constexpr std::string_view kSettingsWriteProbe = ".write-probe";

// {"target_dir","server_name","day_folders"}
json::Json config_view_json(const Config& config);
// {"target_dir","server_name","configured"}
json::Json wizard_defaults_json(const std::filesystem::path& target_dir,
                                std::string_view server_name, bool configured);
// {"svg","pair_url","payload_json","server_name","port","hints","fingerprint"}
json::Json pairing_info_json(const PairingPayload& payload, std::string svg, std::uint16_t port);

// The status the shell shows now, as its "status" event carries it.
json::Json get_status(App& app);
// The stored settings; null when there are none or they cannot be read.
json::Json get_config(App& app);
// The stored target folder and name, else the proposed ones.
json::Json wizard_defaults(App& app);
// A fresh pairing offer on the running service.
CommandReply pairing_start(App& app);
// Ends the pairing offer.
CommandReply pairing_stop(App& app);
// Whether a phone was unpaired; the shown status follows whenever a service ran.
CommandReply remove_device(App& app, std::string_view fingerprint);
// Stores a new target folder and name and restarts the service with them.
CommandReply save_settings(const AppHandle& app, std::string_view target_dir,
                           std::string_view server_name);
// Shows the folder of the daily log files.
CommandReply open_log_folder(App& app);
// Whether the path (blanks around it ignored) lies in a OneDrive folder.
json::Json target_in_onedrive(std::string_view path);
// The wizard's start: null once a service runs; "error.not_running" without settings.
CommandReply wizard_start_command(const AppHandle& app);

// Writes "ok" to NAME in FOLDER, then deletes it; the write's error text on failure.
// The target folder and PC name a page sent, trimmed of white space; the rejection text when
// either is empty.
struct SettingsFields {
    std::string_view target;
    std::string_view name;
};
Result<SettingsFields, std::string> trimmed_settings_fields(std::string_view target_dir,
                                                            std::string_view server_name);

// The saved settings at PATH for a command that changes them; the rejection text when they
// cannot be read or none are saved yet.
Result<Config, std::string> load_saved_config(const std::filesystem::path& path);
Result<void, std::string> write_probe(const std::filesystem::path& folder, std::string_view name);
// Creates FOLDER with its parents; the error text on failure.
Result<void, std::string> create_folder(const std::filesystem::path& folder);

}  // namespace marvolin::desktop
