/*
 * Keeps the inputs of the status (port, error, running transfers, rate) in one state behind a
 * mutex and derives the published status from them. Each setter changes its part and then calls
 * `publish_locked`, which recomputes the whole status and replaces the one in the watch channel
 * only if it differs. Progress reports also feed the rate estimate, from which the queue's
 * remaining time comes. Events take a separate channel and touch neither the state nor the mutex.
 */
#include "status.hpp"

#include <cmath>
#include <limits>

#include "support/overloaded.hpp"

namespace marvolin {

namespace {

// Progress closer in time than this is too noisy to measure a rate over.
constexpr double kMinSampleSeconds = 0.5;
// Weight of a new measurement in the smoothed rate.
constexpr double kRateWeight = 0.3;

}  // namespace

nlohmann::ordered_json to_json(const QueueProgress& q) {
    nlohmann::ordered_json j;
    j["index"] = q.index;
    j["total"] = q.total;
    j["bytes_left"] = q.bytes_left;
    if (q.eta_secs) {
        j["eta_secs"] = *q.eta_secs;
    }
    return j;
}

nlohmann::ordered_json to_json(const ServerStatus& s) {
    nlohmann::ordered_json j;
    // The tag is set first in each branch because an ordered_json keeps insertion order, so it
    // leads the output.
    std::visit(Overloaded{
                   [&](const ServerStatus::Starting&) { j["state"] = "starting"; },
                   [&](const ServerStatus::Ready& r) {
                       j["state"] = "ready";
                       j["port"] = r.port;
                   },
                   [&](const ServerStatus::Receiving& r) {
                       j["state"] = "receiving";
                       j["port"] = r.port;
                       j["device"] = r.device;
                       j["file"] = r.file;
                       j["percent"] = r.percent;
                       if (r.queue) {
                           j["queue"] = to_json(*r.queue);
                       }
                   },
                   [&](const ServerStatus::Error& e) {
                       j["state"] = "error";
                       j["message"] = e.message;
                   },
               },
               s.state);
    return j;
}

nlohmann::ordered_json to_json(const ServerEvent& e) {
    nlohmann::ordered_json j;
    std::visit(Overloaded{
                   [&](const ServerEvent::DevicePaired& p) {
                       j["event"] = "device_paired";
                       j["fingerprint"] = p.fingerprint;
                       j["display_name"] = p.display_name;
                       j["folder_name"] = p.folder_name;
                   },
                   [&](const ServerEvent::FileStored& f) {
                       j["event"] = "file_stored";
                       j["device"] = f.device;
                       j["name"] = f.name;
                       j["path"] = f.path;
                       j["duplicate"] = f.duplicate;
                   },
                   [&](const ServerEvent::UploadFailed& f) {
                       j["event"] = "upload_failed";
                       j["device"] = f.device;
                       j["name"] = f.name;
                       j["reason"] = f.reason;
                   },
               },
               e.event);
    return j;
}

std::optional<std::uint64_t> eta_seconds(std::uint64_t bytes_left, std::optional<double> rate) {
    // Written as a negated comparison so that a NaN rate also gives no estimate. 10 bytes at a
    // rate of 4.0 are 2.5 seconds, returned as 3.
    if (!rate || !(*rate > 1.0)) {
        return std::nullopt;
    }
    const double secs = std::round(static_cast<double>(bytes_left) / *rate);
    // 2^64 is exactly representable; anything from there up does not fit, and casting it
    // would be undefined.
    constexpr double kTooLarge = 18446744073709551616.0;
    if (!(secs < kTooLarge)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(secs);
}

// A default ServerStatus holds the variant's first alternative, Starting, which is also what
// `compute_status` gives for the empty state, so channel and state agree before the first publish.
StatusHub::StatusHub(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), status_tx_(ServerStatus{}) {}

void StatusHub::set_listening_port(std::uint16_t port) {
    std::lock_guard lock(inner_mutex_);
    inner_.port = port;
    publish_locked(inner_);
}

void StatusHub::set_status_error(std::optional<std::string> message) {
    std::lock_guard lock(inner_mutex_);
    inner_.error = std::move(message);
    publish_locked(inner_);
}

// Measures from the stored sample to now and blends the result into the rate. The hub has one
// sample and one rate, whichever upload reports. Example: 1000 bytes left, then 600 one second
// later, gives a first rate of 400. With 500 left after another second the measurement is 100, and
// the rate becomes 0.3 * 100 + 0.7 * 400 = 310.
void StatusHub::update_rate(StatusState& state, MonotonicInstant now, std::uint64_t bytes_left) {
    if (!state.last_sample) {
        state.last_sample = Sample{now, bytes_left};
        return;
    }
    const Sample start = *state.last_sample;
    const double elapsed = std::chrono::duration<double>(now - start.at).count();
    // The first test also keeps the unsigned subtraction below from wrapping. An unchanged count
    // leaves the sample alone, so a stall lowers the next measurement.
    if (bytes_left < start.bytes_left && elapsed >= kMinSampleSeconds) {
        const double measured = static_cast<double>(start.bytes_left - bytes_left) / elapsed;
        state.rate =
            state.rate ? kRateWeight * measured + (1.0 - kRateWeight) * *state.rate : measured;
        state.last_sample = Sample{now, bytes_left};
    } else if (bytes_left > start.bytes_left) {
        // A new queue, or the phone counted up: measure afresh but keep the rate.
        state.last_sample = Sample{now, bytes_left};
    }
    // Otherwise keep the sample's start so the next update measures over a longer span.
}

void StatusHub::update_transfer_progress(std::string_view upload_id, std::string device,
                                         std::string file, std::uint8_t percent,
                                         std::optional<QueueProgress> queue) {
    std::lock_guard lock(inner_mutex_);
    const MonotonicInstant now = clock_->monotonic_now();
    // Without a queue there is no byte count to measure, so rate and sample stay as they are. The
    // estimate must be set before the queue is moved into the entry below.
    if (queue) {
        update_rate(inner_, now, queue->bytes_left);
        queue->eta_secs = eta_seconds(queue->bytes_left, inner_.rate);
    }
    // A percent of 250 is stored as 100. The time stamp is what `prune_idle_transfers` goes by, so
    // each report, even one without progress, keeps the transfer alive.
    TransferProgress progress{std::move(queue), std::move(device), std::move(file),
                              std::min<std::uint8_t>(percent, 100), now};
    inner_.transfers.insert_or_assign(std::string(upload_id), std::move(progress));
    publish_locked(inner_);
}

// An unknown id is harmless: the status is recomputed, found equal and left in place. The rate and
// its sample outlive the transfer, so the next upload starts with an estimate.
void StatusHub::remove_transfer(std::string_view upload_id) {
    std::lock_guard lock(inner_mutex_);
    if (auto it = inner_.transfers.find(upload_id); it != inner_.transfers.end()) {
        inner_.transfers.erase(it);
    }
    publish_locked(inner_);
}

bool StatusHub::prune_idle_transfers(std::chrono::nanoseconds max_age) {
    std::lock_guard lock(inner_mutex_);
    const MonotonicInstant now = clock_->monotonic_now();
    const auto removed = std::erase_if(inner_.transfers, [&](const auto& entry) {
        // An entry exactly `max_age` old is removed too.
        return now - entry.second.updated_at >= max_age;
    });
    if (removed == 0) {
        return false;
    }
    publish_locked(inner_);
    return true;
}

bool StatusHub::publish_status() {
    std::lock_guard lock(inner_mutex_);
    // The mutex is not recursive, so members that already hold it call `publish_locked` directly;
    // calling this method from them would lock it twice.
    return publish_locked(inner_);
}

// The order of the tests is the order of precedence: an error hides everything, and a missing port
// hides the transfers. Hidden transfers stay in the map, so clearing the error during an upload
// brings Receiving back.
ServerStatus StatusHub::compute_status(const StatusState& state) {
    if (state.error) {
        return ServerStatus{ServerStatus::Error{*state.error}};
    }
    if (!state.port) {
        return ServerStatus{ServerStatus::Starting{}};
    }
    if (state.transfers.empty()) {
        return ServerStatus{ServerStatus::Ready{*state.port}};
    }
    // The map orders ids as byte strings, so the first entry has the smallest id.
    const TransferProgress& first = state.transfers.begin()->second;
    return ServerStatus{
        ServerStatus::Receiving{*state.port, first.device, first.file, first.percent, first.queue}};
}

bool StatusHub::publish_locked(const StatusState& state) {
    ServerStatus status = compute_status(state);
    return status_tx_.send_if_modified([&](ServerStatus& current) {
        // The comparison covers every field, including the queue's remaining time, so a new
        // estimate alone is enough to replace the status. A change to a transfer that is not the
        // one shown leaves it equal.
        if (current == status) {
            return false;
        }
        current = std::move(status);
        return true;
    });
}

ServerStatus StatusHub::current_status() const {
    // Reads the channel, not the state, so it needs no lock on the mutex and returns a copy of
    // what was last published.
    return *status_tx_.borrow();
}

watch::Receiver<ServerStatus> StatusHub::subscribe_status() const {
    return status_tx_.subscribe();
}

broadcast::Receiver<ServerEvent> StatusHub::subscribe_events() const {
    return events_tx_.subscribe();
}

void StatusHub::send_event(ServerEvent event) {
    events_tx_.send(std::move(event));
}

std::optional<double> StatusHub::transfer_rate() const {
    std::lock_guard lock(inner_mutex_);
    return inner_.rate;
}

}  // namespace marvolin
