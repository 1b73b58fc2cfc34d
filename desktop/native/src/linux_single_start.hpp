// The single start of the program on Linux, put together: the gate in the user's runtime
// folder and the lock in the data folder at start-up, and the receiver that the running
// instance serves on its main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/instance/start_gate.hpp"
#include "platform/environment.hpp"
#include "support/clock.hpp"

namespace marvolin::desktop {

// The token this start was launched with, for the window a running instance brings forward:
// xdg-activation's (Wayland), else the startup id (X11); empty without one.
std::string launch_activation_token(const platform::Environment& env);

// Passes the gate IDENTIFIER + "-start-gate" or ends the process with exit code 0 where this
// start is over; a hand-over carries the start's activation token. The gate is held until the
// process ends. Returns the runtime folder the gate is in, where later starts look for this
// instance; none where no private folder or gate can be had and the start goes on without.
std::optional<std::filesystem::path> pass_linux_start_gate(std::string_view identifier,
                                                           const std::filesystem::path& data_dir,
                                                           const platform::Environment& env,
                                                           const Clock& clock,
                                                           std::span<const std::string> args);

// Takes the lock in DATA_DIR, held until the process ends, or ends the process.
void hold_linux_data_folder(const std::filesystem::path& data_dir, const Clock& clock);

// Listens for hand-overs on IDENTIFIER + "-sic" in GATE_DIR (what pass_linux_start_gate
// returned), on the default main context; ON_START runs there for each one. The folder is noted
// in DATA_DIR (held by hold_linux_data_folder), where a later start on it looks first. Keep the
// receiver for the process's life.
Result<std::unique_ptr<platform::InstanceReceiver>, std::string> serve_second_starts(
    std::string_view identifier, const std::filesystem::path& gate_dir,
    const std::filesystem::path& data_dir, std::function<void(SecondStart)> on_start);

}  // namespace marvolin::desktop
