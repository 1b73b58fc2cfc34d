// The status hub: what the receiving service is doing (a watch channel of ServerStatus) and
// what just happened (a broadcast channel of ServerEvent), with the transfer-rate estimate
// from which the remaining time of a phone's queue is derived.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "support/broadcast.hpp"
#include "support/clock.hpp"
#include "support/watch.hpp"

namespace marvolin {

// Where an upload stands in the phone's queue.
struct QueueProgress {
    std::uint32_t index = 0;
    std::uint32_t total = 0;
    std::uint64_t bytes_left = 0;  // of the whole queue
    std::optional<std::uint64_t> eta_secs;

    friend bool operator==(const QueueProgress&, const QueueProgress&) = default;
};

struct ServerStatus {
    // No port known yet.
    struct Starting {
        friend bool operator==(const Starting&, const Starting&) = default;
    };
    // Listening, nothing in transfer.
    struct Ready {
        std::uint16_t port = 0;
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    // Listening; the transfer with the smallest upload id is shown. `device` is the phone's
    // folder name.
    struct Receiving {
        std::uint16_t port = 0;
        std::string device;
        std::string file;
        std::uint8_t percent = 0;
        std::optional<QueueProgress> queue;
        friend bool operator==(const Receiving&, const Receiving&) = default;
    };
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };

    std::variant<Starting, Ready, Receiving, Error> state;

    friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

struct ServerEvent {
    struct DevicePaired {
        std::string fingerprint;
        std::string display_name;
        std::string folder_name;
        friend bool operator==(const DevicePaired&, const DevicePaired&) = default;
    };
    // `device` is the phone's folder name; `duplicate`: the file was already there.
    struct FileStored {
        std::string device;
        std::string name;
        std::string path;
        bool duplicate = false;
        friend bool operator==(const FileStored&, const FileStored&) = default;
    };
    struct UploadFailed {
        std::string device;
        std::string name;
        std::string reason;
        friend bool operator==(const UploadFailed&, const UploadFailed&) = default;
    };

    std::variant<DevicePaired, FileStored, UploadFailed> event;

    friend bool operator==(const ServerEvent&, const ServerEvent&) = default;
};

// {"index","total","bytes_left","eta_secs"}; eta_secs left out when unknown.
nlohmann::ordered_json to_json(const QueueProgress& q);
// Tagged by "state": "starting", "ready" (port), "receiving" (port, device, file, percent,
// queue left out when absent) or "error" (message).
nlohmann::ordered_json to_json(const ServerStatus& s);
// Tagged by "event" first, then the variant's fields in declaration order.
nlohmann::ordered_json to_json(const ServerEvent& e);

// Seconds left for BYTES_LEFT at RATE bytes per second: none at a rate of 1.0 or less,
// otherwise rounded half away from zero and saturated at the largest 64-bit value.
std::optional<std::uint64_t> eta_seconds(std::uint64_t bytes_left, std::optional<double> rate);

class StatusHub {
public:
    explicit StatusHub(std::shared_ptr<const Clock> clock = system_clock());
    StatusHub(const StatusHub&) = delete;
    StatusHub& operator=(const StatusHub&) = delete;

    void set_listening_port(std::uint16_t port);
    // Sets (a text) or clears (none) the error that the status shows before anything else.
    void set_status_error(std::optional<std::string> message);
    // DEVICE is the phone's folder name. The queue's eta_secs is ignored and recomputed.
    void update_transfer_progress(std::string_view upload_id, std::string device, std::string file,
                                  std::uint8_t percent, std::optional<QueueProgress> queue);
    void remove_transfer(std::string_view upload_id);
    // Removes transfers not updated for at least MAX_AGE; publishes only when one went.
    bool prune_idle_transfers(std::chrono::nanoseconds max_age);
    // Recomputes the status and stores it when it differs; whether it was replaced.
    bool publish_status();

    ServerStatus current_status() const;
    // The status current now counts as seen by the new receiver.
    watch::Receiver<ServerStatus> subscribe_status() const;
    // Gets the events sent after this call.
    broadcast::Receiver<ServerEvent> subscribe_events() const;
    // Dropped silently when nobody listens.
    void send_event(ServerEvent event);

    // The smoothed transfer rate in bytes per second, if one was measured.
    std::optional<double> transfer_rate() const;

private:
    struct TransferProgress {
        std::optional<QueueProgress> queue;
        std::string device;
        std::string file;
        std::uint8_t percent = 0;
        MonotonicInstant updated_at;
    };
    struct Sample {
        MonotonicInstant at;
        std::uint64_t bytes_left = 0;
    };
    struct StatusState {
        std::optional<double> rate;
        std::optional<Sample> last_sample;
        std::optional<std::string> error;
        std::map<std::string, TransferProgress, std::less<>> transfers;
        std::optional<std::uint16_t> port;
    };

    // Both with inner_ held: the status is stored while the lock is held, so the one computed
    // last is the one that stays.
    bool publish_locked(const StatusState& state);
    static ServerStatus compute_status(const StatusState& state);
    static void update_rate(StatusState& state, MonotonicInstant now, std::uint64_t bytes_left);

    std::shared_ptr<const Clock> clock_;
    watch::Sender<ServerStatus> status_tx_;
    broadcast::Sender<ServerEvent> events_tx_;
    mutable std::mutex inner_mutex_;
    StatusState inner_;
};

}  // namespace marvolin
