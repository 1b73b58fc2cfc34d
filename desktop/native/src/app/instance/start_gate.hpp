// The single start: a start that finds another instance running hands its working folder and
// command line over and ends; one that finds it still starting waits for it (15 s at most);
// one that finds it gone takes its place. Where no gate can be made, the start goes on without
// one. Beside the gate, each instance holds a lock in its data folder, so that two instances
// never share one, whichever place their gates are in (or none).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/blocking_sleeper.hpp"
#include "platform/single_start.hpp"
#include "support/clock.hpp"

namespace marvolin::desktop {

inline constexpr std::string_view kGateSuffix = "-start-gate";
inline constexpr std::string_view kReceiverSuffix = "-sic";
inline constexpr std::uint32_t kHandOverTag = 1542;
inline constexpr std::chrono::seconds kGateDeadline{15};
inline constexpr std::chrono::milliseconds kGateStep{100};
inline constexpr std::chrono::milliseconds kHandOverTimeout{5000};
inline constexpr std::string_view kDataLockName = "instance.lock";
inline constexpr std::string_view kActivationTokenField = "activation-token=";

struct StartGateServices {
    platform::SingleStart* system = nullptr;
    const Clock* clock = nullptr;
    platform::BlockingSleeper* sleeper = nullptr;
    std::span<const std::string> args;  // the program path first
    // What lets the running instance bring its window to the front for this start (see
    // SecondStart); empty: none.
    std::string activation_token;
};

enum class GateEnd {
    no_gate,      // the gate could not be made; the start goes on without it
    owner,        // the first start
    took_over,    // the owner was gone or went while we waited
    handed_over,  // ends the process
    gave_up,      // the owner still starts after 15 s; ends the process
};

// The gate's decision, logged; never ends the process itself.
GateEnd pass_start_gate(std::string_view identifier, const StartGateServices& services);
// Says that this start goes on without a gate, and WHY.
void warn_no_gate(std::string_view why);
// Passes the gate, or ends the process with exit code 0 where this start is over. True when
// this process owns the gate; false when there is none and the start goes on without it.
bool start_gate(std::string_view identifier, const StartGateServices& services);

enum class DataLockEnd {
    owner,        // this instance alone uses the data folder
    in_use,       // another instance still holds it after 15 s; ends the process
    unavailable,  // the lock could not be made; ends the process
};

// Takes the lock "instance.lock" in the data folder that SERVICES.system works in, waiting up
// to 15 s for an instance that is ending. Logged; never ends the process itself.
DataLockEnd take_data_lock(const StartGateServices& services,
                           const std::filesystem::path& data_dir);
// Takes the lock, or ends the process: with exit code 0 when another instance uses the data
// folder, as a fatal error when no lock can be made.
void hold_data_folder(const StartGateServices& services, const std::filesystem::path& data_dir);

// Ends a start that cannot go on safely as a fatal error with REASON, which goes into the log
// as well: an autostart discards standard error.
[[noreturn]] void fatal_start(const std::string& reason);

// "cwd|arg0|arg1|..." with its terminating NUL; an activation token follows the NUL as the
// field "activation-token=TOKEN" with a NUL of its own, where a receiver that knows no fields
// stops reading.
std::string hand_over_text(std::string_view cwd, std::span<const std::string> args,
                           std::string_view activation_token = {});

struct SecondStart {
    std::string cwd;
    std::vector<std::string> args;
    // The token the start was launched with (xdg-activation, or the X11 startup id), for the
    // window it brings to the front; empty when it came without one or an unusable one.
    std::string activation_token;
};
// The start a hand-over carries; none for another tag. After the NUL only the fields above
// are read; unknown ones are passed over.
std::optional<SecondStart> read_hand_over(std::uint32_t tag, std::string_view data);

}  // namespace marvolin::desktop

namespace marvolin::desktop {

// The receiving side: hands each start that another process hands over to ON_START, on the
// thread that serves the receiver (the main loop's).
platform::HandOverReceiver second_start_receiver(std::function<void(SecondStart)> on_start);

}  // namespace marvolin::desktop
