// The single start on Linux: the gate is an flock on a file in the user's runtime folder (the
// kernel drops it when the owner ends, however it ends), and the running instance listens on
// a Unix stream socket there. A hand-over is one frame: u32 tag, u32 length (64 KiB at most),
// then the bytes; the receiver answers one byte once it has taken it. A sender has 5 s for its
// frame, and 16 senders at most are heard at once: idle connections cannot use up the
// program's descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/environment.hpp"
#include "platform/single_start.hpp"
#include "support/error.hpp"

namespace marvolin::desktop::platform::linux_os {

inline constexpr std::size_t kMaxHandOverBytes = 64 * 1024;

struct HandOverLimits {
    std::chrono::milliseconds frame_time{5000};  // from accepting to the frame's last byte
    std::size_t connections = 16;                // a sender beyond them is hung up on at once
    // Out of descriptors, a sender cannot be taken yet and the listener would wake the loop
    // again at once: it rests this long instead.
    std::chrono::milliseconds accept_pause{200};
};

// Where the gate and the socket live. RECORDED, the folder the instance on this data folder
// named (see record_runtime_dir), comes first while an instance listens there on RECEIVER: a
// later start finds it even where the folders changed during its run (a runtime folder that
// appeared meanwhile). Else the first of $XDG_RUNTIME_DIR, "marvolin-<uid>" under TMP and "run"
// in DATA_DIR that is a folder of this user's alone where files can be made (the last two are
// made with mode 0700 where missing). Another user's, a shared or a read-only folder is passed
// over, never used, and a warning names it and why. Fails only when none of the three will do.
Result<std::filesystem::path, std::string> runtime_dir(
    const Environment& env, const std::filesystem::path& data_dir, std::string_view receiver,
    const std::optional<std::filesystem::path>& recorded,
    const std::filesystem::path& tmp = "/tmp");

// The running instance names its runtime folder DIR in the file RECORD (in its data folder,
// which it holds); a later start reads it back with recorded_runtime_dir. None when RECORD
// names no absolute path.
Result<void, std::string> record_runtime_dir(const std::filesystem::path& record,
                                             const std::filesystem::path& dir);
std::optional<std::filesystem::path> recorded_runtime_dir(const std::filesystem::path& record);

std::unique_ptr<SingleStart> make_single_start(std::filesystem::path dir);

// Listens on DIR/NAME on the default GLib main context; a socket file left by an ended
// instance is replaced. Only peers of this user are heard.
Result<std::unique_ptr<InstanceReceiver>, std::string> listen_for_hand_overs(
    const std::filesystem::path& dir, std::string_view name, HandOverReceiver receiver,
    HandOverLimits limits = {});

}  // namespace marvolin::desktop::platform::linux_os
