/*
 * Decides whether this process goes on, hands its start to a running instance or ends, and writes
 * and reads the text of that hand-over. pass_start_gate and take_data_lock only return a verdict;
 * start_gate and hold_data_folder act on it and may end the process. Both waits poll with the
 * clock and sleeper from StartGateServices. hand_over_text and read_hand_over are two halves of
 * one format, so a change to either needs the same change in the other.
 */
#include "app/instance/start_gate.hpp"

#include "app/startup/process_exit.hpp"
#include "log_targets.hpp"
#include "platform/window_host.hpp"
#include "support/log.hpp"
#include "support/path.hpp"

namespace marvolin::desktop {

namespace {

std::string named(std::string_view identifier, std::string_view suffix) {
    return std::string(identifier) + std::string(suffix);
}

// Sends the hand-over and logs whether it arrived; delivered or not, this start is over.
bool hand_over_to_running_instance(platform::RunningInstance& instance,
                                   const StartGateServices& services) {
    const auto text =
        hand_over_text(services.system->current_dir(), services.args, services.activation_token);
    const bool delivered = instance.send(kHandOverTag, text, kHandOverTimeout);
    log::info(log_target::instance, "start gate: handed over to the running instance",
              {log::flag("delivered", delivered)});
    return delivered;
}

}  // namespace

GateEnd pass_start_gate(std::string_view identifier, const StartGateServices& services) {
    auto& system = *services.system;
    const auto gate = named(identifier, kGateSuffix);
    // open_gate comes before any try_take_gate on the same system, because the later call takes no
    // name.
    const auto opened = system.open_gate(gate);
    if (opened == platform::GateOpen::unavailable) {
        warn_no_gate(system.gate_failure());
        return GateEnd::no_gate;
    }
    const bool already = opened == platform::GateOpen::held;
    log::info(log_target::instance, "start gate", {log::flag("already", already)});
    if (!already) {
        return GateEnd::owner;
    }
    // The holder may have gone since the gate was opened, so one try without waiting comes before
    // the search for its receiver.
    if (system.try_take_gate()) {
        log::info(log_target::instance, "previous instance gone, starting normally");
        return GateEnd::took_over;
    }
    const auto receiver = named(identifier, kReceiverSuffix);
    // The monotonic clock keeps a change of the system time from stretching or cutting the wait.
    // With pauses of 100 ms, 15 s allow at most about 150 passes.
    const auto deadline = services.clock->monotonic_now() + kGateDeadline;
    for (;;) {
        // The time test comes first, so the first pass always looks for the running instance.
        if (services.clock->monotonic_now() >= deadline) {
            log::warn(log_target::instance,
                      "another instance is still starting after 15 s; leaving it alone");
            return GateEnd::gave_up;
        }
        // Looked up anew on each pass, because an instance that is still starting can hold the
        // gate before its receiver can be found.
        if (auto instance = system.find_instance(receiver)) {
            hand_over_to_running_instance(*instance, services);
            return GateEnd::handed_over;
        }
        // A lock has no timed wait: a pause, then one more try, stands in for it.
        services.sleeper->sleep_for(kGateStep);
        if (system.try_take_gate()) {
            log::info(log_target::instance, "previous instance ended while starting, taking over");
            return GateEnd::took_over;
        }
    }
}

bool start_gate(std::string_view identifier, const StartGateServices& services) {
    const auto end = pass_start_gate(identifier, services);
    // Both verdicts are an ordinary end of a second start, hence exit code 0. After this only
    // owner, took_over and no_gate remain.
    if (end == GateEnd::handed_over || end == GateEnd::gave_up) {
        exit_process(0);
    }
    return end != GateEnd::no_gate;
}

DataLockEnd take_data_lock(const StartGateServices& services,
                           const std::filesystem::path& data_dir) {
    auto& system = *services.system;
    const auto opened = system.open_gate(kDataLockName);
    if (opened == platform::GateOpen::unavailable) {
        return DataLockEnd::unavailable;
    }
    if (opened == platform::GateOpen::owner) {
        return DataLockEnd::owner;
    }
    // The holder may be an instance that is just ending: give it the gate's time.
    log::info(log_target::instance, "data folder in use by another instance, waiting",
              {log::display("data_dir", path_text_lossy(data_dir))});
    const auto deadline = services.clock->monotonic_now() + kGateDeadline;
    // Pauses before each try, since open_gate has just found the lock held. Unlike the gate's
    // loop, it looks for no receiver and hands nothing over: it either gets the lock or runs out
    // of time.
    while (services.clock->monotonic_now() < deadline) {
        services.sleeper->sleep_for(kGateStep);
        if (system.try_take_gate()) {
            return DataLockEnd::owner;
        }
    }
    log::warn(log_target::instance, "another instance uses the data folder; leaving it alone",
              {log::display("data_dir", path_text_lossy(data_dir))});
    return DataLockEnd::in_use;
}

void hold_data_folder(const StartGateServices& services, const std::filesystem::path& data_dir) {
    switch (take_data_lock(services, data_dir)) {
        case DataLockEnd::owner:
            return;
        case DataLockEnd::in_use:
            // No break is needed, because exit_process does not return.
            exit_process(0);
        // A missing gate lets the start go on, but a missing lock does not: nothing else would
        // keep two instances off the same data.
        case DataLockEnd::unavailable:
            break;
    }
    fatal_start("the data folder could not be locked: " + path_text_lossy(data_dir));
}

void warn_no_gate(std::string_view why) {
    // The data folder's lock still keeps a second instance off this one's data.
    log::warn(log_target::instance, "no single-start gate; this start goes on without one",
              {log::display("error", why)});
}

void fatal_start(const std::string& reason) {
    // Logged first, because fatal does not return.
    log::error(log_target::instance, "the start cannot go on", {log::display("error", reason)});
    fatal(reason);
}

// For cwd "C:\x" and the arguments "a.exe" and "--hidden" the text is "C:\x|a.exe|--hidden" and a
// NUL. The NULs are part of the string and count in its size.
std::string hand_over_text(std::string_view cwd, std::span<const std::string> args,
                           std::string_view activation_token) {
    std::string text(cwd);
    for (const auto& arg : args) {
        text += '|';
        text += arg;
    }
    text += '\0';
    // A token that fails the check is left out as a whole field, so the text then ends at its
    // first NUL.
    if (platform::is_activation_token(activation_token)) {
        text += kActivationTokenField;
        text += activation_token;
        text += '\0';
    }
    return text;
}

namespace {

// The token among the "name=value" fields that follow the start's text, each ended by a NUL.
std::string activation_token_in(std::string_view fields) {
    while (!fields.empty()) {
        const auto end = fields.find('\0');
        const auto field = fields.substr(0, end);
        // The first field with this name decides: if its token is unusable the result is empty,
        // and later fields are not tried.
        if (field.starts_with(kActivationTokenField)) {
            const auto token = field.substr(kActivationTokenField.size());
            return platform::is_activation_token(token) ? std::string(token) : std::string();
        }
        // A last field without its NUL has been examined by now; there is nothing behind it to
        // move on to.
        if (end == std::string_view::npos) {
            break;
        }
        fields.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

std::optional<SecondStart> read_hand_over(std::uint32_t tag, std::string_view data) {
    if (tag != kHandOverTag) {
        return std::nullopt;
    }
    SecondStart start;
    // The fields are cut off before the split at the bars, so a bar in them cannot turn into an
    // argument. Data without a NUL is taken whole as the start's text.
    if (const auto nul = data.find('\0'); nul != std::string_view::npos) {
        start.activation_token = activation_token_in(data.substr(nul + 1));
        data = data.substr(0, nul);
    }
    const auto first = data.find('|');
    start.cwd = std::string(data.substr(0, first));
    // Without a bar the whole text is the working folder and args stays empty.
    if (first == std::string_view::npos) {
        return start;
    }
    data.remove_prefix(first + 1);
    // Each pass takes the text up to the next bar, and the last pass takes the rest. Empty
    // arguments keep their place: "a||b" gives "a", "" and "b", and a bar at the end adds one
    // empty argument.
    for (;;) {
        const auto bar = data.find('|');
        start.args.emplace_back(data.substr(0, bar));
        if (bar == std::string_view::npos) {
            return start;
        }
        data.remove_prefix(bar + 1);
    }
}

}  // namespace marvolin::desktop

namespace marvolin::desktop {

platform::HandOverReceiver second_start_receiver(std::function<void(SecondStart)> on_start) {
    // The closure owns on_start, as it is called after this function has returned. A message with
    // another tag gives false and never reaches on_start.
    return [on_start = std::move(on_start)](std::uint32_t tag, std::string_view data) {
        auto start = read_hand_over(tag, data);
        if (!start) {
            return false;
        }
        on_start(std::move(*start));
        return true;
    };
}

}  // namespace marvolin::desktop
