// The status the shell shows (tray, tooltip, pages), the last finished run and the bookkeeping
// of the run in progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "status.hpp"  // the core's QueueProgress
#include "support/clock.hpp"

namespace marvolin::desktop {

inline constexpr std::string_view kWarningFirewall = "firewall";
inline constexpr std::string_view kWarningDiskLow = "disk_low";
inline constexpr std::string_view kWarningFilesFailed = "files_failed";
inline constexpr std::string_view kErrorStorage = "storage";
inline constexpr std::string_view kErrorServerStart = "server_start";

struct DisplayStatus {
    struct Starting {
        friend bool operator==(const Starting&, const Starting&) = default;
    };
    struct Unpaired {
        friend bool operator==(const Unpaired&, const Unpaired&) = default;
    };
    struct Ready {
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    struct Receiving {
        std::string device;
        std::string file;
        std::uint8_t percent = 0;
        std::optional<QueueProgress> queue;
        friend bool operator==(const Receiving&, const Receiving&) = default;
    };
    struct Warning {
        std::string kind;
        std::string text;  // already in the user's language
        friend bool operator==(const Warning&, const Warning&) = default;
    };
    struct Error {
        std::string kind;
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };

    std::variant<Starting, Unpaired, Ready, Receiving, Warning, Error> state;

    friend bool operator==(const DisplayStatus&, const DisplayStatus&) = default;
};

// Compact, "state" first; a receiving status without a queue has no "queue" key, and a queue
// without an estimate no "eta_secs".
nlohmann::ordered_json to_json(const DisplayStatus& status);

struct LastRun {
    std::string device;
    std::uint32_t count = 0;
    std::string path;
    std::uint64_t finished_at_ms = 0;
    friend bool operator==(const LastRun&, const LastRun&) = default;
};

// {"device","count","path","finished_at_ms"}
nlohmann::ordered_json to_json(const LastRun& run);

// The last receiving status of the core, kept to bridge the pauses between two files.
struct ReceivingDetails {
    std::string device;
    std::string file;
    std::uint8_t percent = 0;
    std::optional<QueueProgress> queue;
    friend bool operator==(const ReceivingDetails&, const ReceivingDetails&) = default;
};

struct RunTracker {
    std::optional<LastRun> last_run;
    std::optional<MonotonicInstant> last_activity;
    std::optional<std::string> current_device;  // outlives the run
    std::optional<ReceivingDetails> receiving_details;
    std::uint32_t new_files = 0;
    std::uint32_t failed_files = 0;
    std::uint32_t last_failed = 0;  // failures of the last finished run
    bool notified = false;          // a run is open
};

}  // namespace marvolin::desktop
