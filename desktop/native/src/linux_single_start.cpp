/*
 * Puts together the start gate, the data folder lock and the hand-over receiver from the Linux
 * platform pieces. Passing the gate yields the runtime folder it lies in, and serve_second_starts
 * then listens in that same folder. Listening also writes the folder down in the data folder, and
 * the gate of a later start reads that record back before it chooses where to look.
 */
#include "linux_single_start.hpp"

#include "log_targets.hpp"
#include "platform/linux/thread_sleeper.hpp"
#include "platform/linux/unix_single_start.hpp"
#include "support/log.hpp"

namespace marvolin::desktop {

namespace {

// Used both where the runtime folder is chosen and where the receiver listens, so the two must
// keep building the same name.
std::string receiver_name(std::string_view identifier) {
    return std::string(identifier) + std::string(kReceiverSuffix);
}

// The data folder's lock file, which only the running instance holds, names its runtime folder.
std::filesystem::path runtime_dir_record(const std::filesystem::path& data_dir) {
    return data_dir / kDataLockName;
}

}  // namespace

std::string launch_activation_token(const platform::Environment& env) {
    // The order is the preference. A variable that is set but empty counts as missing, so the
    // second is still tried.
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (auto value = env.get(name); value && !value->empty()) {
            return *value;
        }
    }
    return {};
}

std::optional<std::filesystem::path> pass_linux_start_gate(std::string_view identifier,
                                                           const std::filesystem::path& data_dir,
                                                           const platform::Environment& env,
                                                           const Clock& clock,
                                                           std::span<const std::string> args) {
    auto dir = platform::linux_os::runtime_dir(
        env, data_dir, receiver_name(identifier),
        platform::linux_os::recorded_runtime_dir(runtime_dir_record(data_dir)));
    if (!dir) {
        // The caller gets no folder here, so it has none to pass to serve_second_starts.
        warn_no_gate(dir.error());
        return std::nullopt;
    }
    auto system = platform::linux_os::make_single_start(*dir);
    platform::linux_os::ThreadSleeper sleeper;
    // The gate's lock is never let go of: it ends with the process.
    const StartGateServices services{system.get(), &clock, &sleeper, args,
                                     launch_activation_token(env)};
    if (!start_gate(identifier, services)) {
        return std::nullopt;
    }
    return *dir;
}

void hold_linux_data_folder(const std::filesystem::path& data_dir, const Clock& clock) {
    auto system = platform::linux_os::make_single_start(data_dir);
    // The last two fields stay empty because no arguments or activation token go with this lock.
    platform::linux_os::ThreadSleeper sleeper;
    // Like the gate's, this lock ends with the process.
    hold_data_folder(StartGateServices{system.get(), &clock, &sleeper, {}, {}}, data_dir);
}

Result<std::unique_ptr<platform::InstanceReceiver>, std::string> serve_second_starts(
    std::string_view identifier, const std::filesystem::path& gate_dir,
    const std::filesystem::path& data_dir, std::function<void(SecondStart)> on_start) {
    auto receiver = platform::linux_os::listen_for_hand_overs(
        gate_dir, receiver_name(identifier), second_start_receiver(std::move(on_start)));
    if (receiver) {
        // Recorded only once listening has worked, so a failed receiver leaves the earlier record
        // as it was. A failed write costs a warning, and the working receiver is still returned.
        if (auto recorded =
                platform::linux_os::record_runtime_dir(runtime_dir_record(data_dir), gate_dir);
            !recorded) {
            log::warn(log_target::instance,
                      "runtime folder not recorded: a later start may not find this instance "
                      "should the runtime folders change",
                      {log::display("error", recorded.error())});
        }
    }
    return receiver;
}

}  // namespace marvolin::desktop
