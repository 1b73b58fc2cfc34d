// The commands about phones: the pairing offer, the paired phones and their removal, and the
// stored files that are gone from the PC.
#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/commands/command_reply.hpp"
#include "app/lifecycle/app_state.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop {

// A fresh pairing offer on the running service.
CommandReply pairing_start(App& app);
// Ends the pairing offer.
CommandReply pairing_stop(App& app);
// The paired phones of the running service; [] without one.
json::Json list_devices(App& app);
// Whether a phone was unpaired; the shown status follows whenever a service ran.
CommandReply remove_device(App& app, std::string_view fingerprint);
// Counts, and with FORGET forgets, stored files that are gone from the PC.
boost::asio::awaitable<CommandReply> missing_files(AppHandle app, bool forget);

}  // namespace marvolin::desktop
