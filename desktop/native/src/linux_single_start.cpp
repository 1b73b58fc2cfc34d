#include "linux_single_start.hpp"

#include "platform/linux/thread_sleeper.hpp"
#include "platform/linux/unix_single_start.hpp"

namespace marvolin::desktop {

std::filesystem::path pass_linux_start_gate(std::string_view identifier,
                                            const std::filesystem::path& data_dir,
                                            const platform::Environment& env, const Clock& clock,
                                            std::span<const std::string> args) {
    auto dir = platform::linux_os::runtime_dir(env, data_dir);
    if (!dir) {
        fatal_start(dir.error());
    }
    auto system = platform::linux_os::make_single_start(*dir);
    platform::linux_os::ThreadSleeper sleeper;
    // The gate's lock is never let go of: it ends with the process.
    start_gate(identifier, StartGateServices{system.get(), &clock, &sleeper, args});
    return *dir;
}

void hold_linux_data_folder(const std::filesystem::path& data_dir, const Clock& clock) {
    auto system = platform::linux_os::make_single_start(data_dir);
    platform::linux_os::ThreadSleeper sleeper;
    // Like the gate's, this lock ends with the process.
    hold_data_folder(StartGateServices{system.get(), &clock, &sleeper, {}}, data_dir);
}

Result<std::unique_ptr<platform::InstanceReceiver>, std::string> serve_second_starts(
    std::string_view identifier, const std::filesystem::path& gate_dir,
    std::function<void(SecondStart)> on_start) {
    return platform::linux_os::listen_for_hand_overs(
        gate_dir, std::string(identifier) + std::string(kReceiverSuffix),
        second_start_receiver(std::move(on_start)));
}

}  // namespace marvolin::desktop
