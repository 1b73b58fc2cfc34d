// A scripted single start: the gate's answers, when the running instance's receiver appears
// and whether it answers; every hand-over is recorded.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/single_start.hpp"

namespace marvolin::desktop::platform::fake {

class FakeSingleStart final : public SingleStart {
public:
    struct Sent {
        std::uint32_t tag = 0;
        std::string data;
        std::chrono::milliseconds timeout{0};
    };

    GateOpen open_gate(std::string_view name) override;
    std::string gate_failure() const override { return failure; }
    bool try_take_gate() override;
    std::unique_ptr<RunningInstance> find_instance(std::string_view name) override;
    std::string current_dir() override { return cwd; }

    // --- set by the test ---
    GateOpen gate = GateOpen::owner;
    std::string failure = "/run/user/1000/gate: Read-only file system";
    // The try (counted from 1) that takes the gate; none: the owner never goes.
    std::optional<int> taken_at_try;
    // The search (counted from 1) that finds the receiver; none: it never appears.
    std::optional<int> found_at_search;
    bool delivers = true;
    std::string cwd = "/home/user";

    // --- read by the test ---
    std::vector<std::string> gate_names;
    std::vector<std::string> searched_names;
    int tries = 0;
    std::vector<Sent> sent() const;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<Sent> sent;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace marvolin::desktop::platform::fake
