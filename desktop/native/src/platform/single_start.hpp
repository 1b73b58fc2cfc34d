// What the single start needs of the system: a gate that one process at a time owns for its
// whole life, and a way to reach the running instance and hand it a start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

enum class GateOpen {
    unavailable,  // no gate could be made: the start goes on without one
    owner,        // this process owns the gate now
    held,         // another process owns it
};

// The link to a running instance's receiver, found by name.
class RunningInstance {
public:
    virtual ~RunningInstance() = default;
    // Sends one hand-over; true when the receiver acknowledged it within TIMEOUT.
    virtual bool send(std::uint32_t tag, std::string_view data,
                      std::chrono::milliseconds timeout) = 0;
};

class SingleStart {
public:
    virtual ~SingleStart() = default;
    // Makes or opens the gate NAME and tries once to own it, without waiting.
    virtual GateOpen open_gate(std::string_view name) = 0;
    // Why the last open_gate answered unavailable, naming the gate's place.
    virtual std::string gate_failure() const = 0;
    // One more try without waiting, after open_gate answered held; true when now owned.
    virtual bool try_take_gate() = 0;
    // The running instance's receiver NAME, or none while it does not exist (yet).
    virtual std::unique_ptr<RunningInstance> find_instance(std::string_view name) = 0;
    // The process's working folder as text; empty when it cannot be read.
    virtual std::string current_dir() = 0;
};

// A hand-over as the receiver got it: the sender's tag and bytes. True accepts it (the
// sender is told so).
using HandOverReceiver = std::function<bool(std::uint32_t tag, std::string_view data)>;

// The receiving end, served on the main loop while it lives.
class InstanceReceiver {
public:
    virtual ~InstanceReceiver() = default;
};

}  // namespace marvolin::desktop::platform
