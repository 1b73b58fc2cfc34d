// Bounds for connections whose client certificate is not paired ("strangers"): each may stay
// idle only briefly, must send each request whole and take each answer within a short time, and
// only so many are open at once, shared fairly among the addresses they come from, so that they
// can neither use up the descriptors the paired phones need nor keep a new phone from pairing. A
// paired phone's connection has no such bound: it lives on between files, and a long upload is
// never cut.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>

namespace marvolin::server {

// Room is made at the source holding the most, so a new phone's lone connection is never the
// one closed while some source holds two: with more places than sources, one always does. The
// cap is therefore above the addresses one network hands out, a home network's 253 and up to a
// /22's 1,022: however many of them strangers take, a phone from another one still pairs. What
// it costs is small: a stranger that waits holds no read buffer.
inline constexpr std::size_t kMaxStrangerConnections = 1024;
inline constexpr std::chrono::milliseconds kStrangerIdleLimit{30'000};
// From a request's first byte to its last, head and body together; for a connection's first
// request, from the end of the handshake.
inline constexpr std::chrono::milliseconds kStrangerRequestLimit{10'000};
// From the start of writing an answer until the client has taken all of it.
inline constexpr std::chrono::milliseconds kStrangerAnswerLimit{10'000};

// Where strangers come from, as the places are shared out: an IPv4 address (also when it reaches
// an IPv6 socket mapped), or an IPv6 address's /64 prefix. A host takes as many addresses of
// its /64 as it likes, while a network hands out /64s: by whole addresses one IPv6 host would
// count as any number of sources.
std::string stranger_source(const boost::asio::ip::address& address);

// The strangers of one server, shared by its connections, which run on several threads.
class StrangerConnections {
public:
    using IsPaired = std::function<bool(std::string_view fingerprint)>;
    // Ends a connection from outside its executor: it may only hand the close over to it.
    using Close = std::function<void()>;
    using Id = std::uint64_t;
    // In the order in which strangers make room: one that waits for its next request, one that
    // has not yet taken an answer we are sending, one whose request is still arriving (a new
    // connection's first one counts from its start), one whose requests have all come and wait
    // only for our answer.
    enum class Activity { idle, sending, arriving, answering };

    explicit StrangerConnections(IsPaired is_paired, std::size_t cap = kMaxStrangerConnections);

    bool is_paired(std::string_view fingerprint) const { return is_paired_(fingerprint); }

    // Takes in a stranger from SOURCE. At the cap another one is closed to make room, from the
    // source holding the most (counting the newcomer with its own; on a tie its own), so many
    // strangers from one address cannot crowd out a phone from another. Within that source it
    // goes by Activity, and within one the one longest in it: strangers that hold their
    // requests open cannot keep a newcomer, a phone about to pair, out, as the newcomer's
    // request has run the shortest.
    Id admit(std::string source, Close close, Activity activity);
    // ID's activity changed. False once ID was closed to make room.
    bool note(Id id, Activity activity);
    void leave(Id id);
    std::size_t size() const;

private:
    // Strangers held per source.
    using Held = std::map<std::string, std::size_t, std::less<>>;
    struct Entry {
        Id id;
        Held::iterator source;
        Activity activity;
        std::uint64_t since = 0;  // a turn number: in this activity since then
        Close close;
    };
    Entry* find(Id id);
    std::vector<Entry>::iterator room_for(std::string_view source);
    void erase(std::vector<Entry>::iterator entry);

    IsPaired is_paired_;
    std::size_t cap_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    Held held_;
    Id next_id_ = 0;
    std::uint64_t next_turn_ = 0;
};

struct StrangerLimits {
    std::chrono::milliseconds idle = kStrangerIdleLimit;
    std::chrono::milliseconds request = kStrangerRequestLimit;
    // After a late request has been answered: the connection is closed outright if it has not
    // ended by then (the client does not read the answer, say).
    std::chrono::milliseconds late_grace{2'000};
    std::chrono::milliseconds answer = kStrangerAnswerLimit;
};

// One connection's side of the bounds. Every call comes from the connection's executor, and
// the closes it makes run there too. Whether the certificate is paired is asked again whenever
// the connection turns idle, so a stranger that pairs loses its bounds.
class StrangerGuard : public std::enable_shared_from_this<StrangerGuard> {
public:
    // Tells a request apart from the others of its connection (HTTP/2 streams).
    using Ticket = std::uint64_t;

    // CLOSE ends the connection (closes its socket). Without STRANGERS nothing is bounded.
    StrangerGuard(std::shared_ptr<StrangerConnections> strangers, std::string fingerprint,
                  std::string source, const boost::asio::any_io_executor& executor,
                  StrangerLimits limits, std::function<void()> close);
    ~StrangerGuard();
    StrangerGuard(const StrangerGuard&) = delete;
    StrangerGuard& operator=(const StrangerGuard&) = delete;

    // How the protocol answers the requests still arriving when the request limit has passed
    // (408) and then ends the connection; without it the connection is closed at once.
    void on_late(std::function<void()> answer_late) { answer_late_ = std::move(answer_late); }

    // The connection is established; its first request counts as arriving from now on.
    void start();
    // The first byte of a request has come.
    Ticket request_begins();
    // The whole request has come, or no more of it will be read. Idempotent.
    void request_received(Ticket ticket);
    // Its answer is being written: a stranger must take it within the answer limit, or the
    // connection is closed.
    void answer_begins(Ticket ticket);
    // The request was answered or dropped. Idempotent.
    void request_ends(Ticket ticket);
    // Serving has ended: handlers that still run no longer hold a place.
    void end();
    // A stranger's request did not arrive whole in time: it is answered 408, and the connection
    // serves nothing more.
    bool late() const { return late_; }
    // Whether the connection counts as a stranger's now: its answers are then waited for until
    // taken before its next request is read.
    bool bounded() const { return id_.has_value(); }
    // Why the guard ended the connection, if it did.
    const std::optional<std::string>& closed_because() const { return closed_because_; }

private:
    struct Pending {
        Ticket ticket;
        std::chrono::steady_clock::time_point began;
        bool received = false;
        std::optional<std::chrono::steady_clock::time_point> answering_since;
    };

    // After every change of the requests: tells the registry, and arms the timer for the idle
    // limit or for the request that began first and has not come whole yet.
    void update();
    void on_evicted(std::uint64_t admission);
    void on_late();
    void close_now(std::string reason);
    void leave();
    StrangerConnections::Close evict_action();
    // Runs ACTION on the guard at AT, unless the timer is set or cancelled again before.
    void arm(std::chrono::steady_clock::time_point at, void (StrangerGuard::*action)());
    void on_idle_limit() { close_now("idle connection of an unpaired device closed"); }
    void on_answer_not_taken() { close_now("answer to an unpaired device not taken in time"); }
    void on_late_grace();

    std::shared_ptr<StrangerConnections> strangers_;
    std::string fingerprint_;
    std::string source_;
    StrangerLimits limits_;
    std::function<void()> close_;
    std::function<void()> answer_late_;
    boost::asio::steady_timer timer_;
    std::optional<StrangerConnections::Id> id_;  // set while counted as a stranger
    std::vector<Pending> requests_;              // begun and not yet ended
    // Set from the start until the first request begins, which counts from then.
    std::optional<std::chrono::steady_clock::time_point> connecting_since_;
    Ticket next_ticket_ = 0;
    std::uint64_t turn_ = 0;        // tells a timer set earlier apart
    std::uint64_t admissions_ = 0;  // tells a close meant for an earlier admission apart
    bool ended_ = false;
    bool late_ = false;
    std::optional<std::string> closed_because_;
};

}  // namespace marvolin::server
