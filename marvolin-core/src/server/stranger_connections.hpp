// Bounds for connections whose client certificate is not paired ("strangers"): each may stay
// idle only briefly and only a few are open at once, so that they cannot use up the
// descriptors the paired phones need. A paired phone's connection has no such bound: it lives
// on between files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace marvolin::server {

inline constexpr std::size_t kMaxStrangerConnections = 64;
inline constexpr std::chrono::milliseconds kStrangerIdleLimit{30'000};

// The strangers of one server, shared by its connections, which run on several threads.
class StrangerConnections {
public:
    using IsPaired = std::function<bool(std::string_view fingerprint)>;
    // Ends a connection from outside its executor: it may only hand the close over to it.
    using Close = std::function<void()>;
    using Id = std::uint64_t;

    explicit StrangerConnections(IsPaired is_paired, std::size_t cap = kMaxStrangerConnections);

    bool is_paired(std::string_view fingerprint) const { return is_paired_(fingerprint); }

    // Takes in a stranger, idle from now on. At the cap the stranger idle the longest is closed
    // to make room; when none is idle the newcomer is refused (none).
    std::optional<Id> admit(Close close);
    // A request of ID started, or the last one ended. False once ID was closed to make room.
    bool busy(Id id);
    bool idle(Id id);
    void leave(Id id);
    std::size_t size() const;

private:
    struct Entry {
        Id id;
        bool busy = false;
        std::uint64_t idle_since = 0;  // a turn number, for "idle the longest"
        Close close;
    };
    Entry* find(Id id);

    IsPaired is_paired_;
    std::size_t cap_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // a few dozen: a linear search is fine
    Id next_id_ = 0;
    std::uint64_t next_turn_ = 0;
};

// One connection's side of the bounds. Every call comes from the connection's executor, and
// the closes it makes run there too, so a close never meets a request that has just begun:
// one that lost that race closes only after its request. Whether the certificate is paired is
// asked again whenever the connection turns idle, so a stranger that pairs loses its bounds.
class StrangerGuard : public std::enable_shared_from_this<StrangerGuard> {
public:
    // CLOSE ends the connection (closes its socket). Without STRANGERS nothing is bounded.
    StrangerGuard(std::shared_ptr<StrangerConnections> strangers, std::string fingerprint,
                  const boost::asio::any_io_executor& executor,
                  std::chrono::milliseconds idle_limit, std::function<void()> close);
    ~StrangerGuard();
    StrangerGuard(const StrangerGuard&) = delete;
    StrangerGuard& operator=(const StrangerGuard&) = delete;

    // The connection is established and waits for its first request. False: it is a stranger
    // with no room left, and has been closed.
    bool start();
    void request_started();
    void request_finished();
    // Serving has ended: handlers that still run no longer hold a place.
    void end();
    // Why the guard closed the connection, if it did.
    const std::optional<std::string>& closed_because() const { return closed_because_; }

private:
    void turn_idle();
    void on_evicted(std::uint64_t admission);
    void close_now(std::string reason);
    void leave();
    StrangerConnections::Close evict_action();

    std::shared_ptr<StrangerConnections> strangers_;
    std::string fingerprint_;
    std::chrono::milliseconds idle_limit_;
    std::function<void()> close_;
    boost::asio::steady_timer timer_;
    std::optional<StrangerConnections::Id> id_;  // set while counted as a stranger
    int requests_ = 0;
    std::uint64_t turn_ = 0;        // tells a timer of an earlier idle turn apart
    std::uint64_t admissions_ = 0;  // tells a close meant for an earlier admission apart
    bool evicted_ = false;          // closed to make room while a request had just begun
    bool ended_ = false;
    std::optional<std::string> closed_because_;
};

}  // namespace marvolin::server
