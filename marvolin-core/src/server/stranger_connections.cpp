/*
 * Keeps a capped registry of unpaired connections and, for each connection, a guard that reports
 * what it is doing and runs one timer for its next limit. Request events on the guard lead to
 * update(), which settles whether the connection still counts as a stranger, notes its activity in
 * the registry and arms the timer. The registry is shared between threads under its mutex; a guard
 * has no lock and stays on its connection's executor. An eviction therefore crosses over as a
 * posted call, and the guard may learn of it sooner, from a note() that returns false.
 */
#include "server/stranger_connections.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace marvolin::server {

using Clock = std::chrono::steady_clock;

std::string stranger_source(const boost::asio::ip::address& address) {
    if (address.is_v4()) {
        return address.to_string();
    }
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    }
    auto prefix = v6.to_bytes();
    // Bytes 8 to 15 are the host half; with them zeroed, two addresses of one /64 give the same
    // string.
    std::fill(prefix.begin() + 8, prefix.end(), 0);
    return boost::asio::ip::address_v6(prefix).to_string() + "/64";
}

StrangerConnections::StrangerConnections(IsPaired is_paired, std::size_t cap)
    : is_paired_(std::move(is_paired)), cap_(cap) {}

StrangerConnections::Id StrangerConnections::admit(std::string source, Close close,
                                                   Activity activity) {
    Close victim;
    Id id = 0;
    {
        std::lock_guard lock(mutex_);
        // The check for empty covers a cap of 0: the first stranger is let in with nobody to
        // close, so such a cap works like 1.
        if (entries_.size() >= cap_ && !entries_.empty()) {
            auto chosen = room_for(source);
            victim = std::move(chosen->close);
            erase(chosen);
        }
        id = ++next_id_;
        auto held = held_.try_emplace(std::move(source), 0).first;
        ++held->second;
        entries_.push_back(Entry{id, held, activity, ++next_turn_, std::move(close)});
    }
    // Outside the lock: the victim's close may take its own locks.
    if (victim) {
        victim();
    }
    return id;
}

// Needs the lock, and invalidates iterators and pointers into entries_, as the last entry moves
// into the gap. A source goes with its last entry, so counts in held_ are at least 1.
void StrangerConnections::erase(std::vector<Entry>::iterator entry) {
    if (--entry->source->second == 0) {
        held_.erase(entry->source);
    }
    // The order lies in the turn numbers, not in the places.
    if (entry != std::prev(entries_.end())) {
        *entry = std::move(entries_.back());
    }
    entries_.pop_back();
}

// Needs the lock and at least one entry; then some entry always qualifies, which admit relies on
// when it dereferences the result. With A holding 3 and B 1, a newcomer from B would make B 2, so
// A gives up a slot. With B already at 2 it would reach 3, a tie, and B gives up its own.
std::vector<StrangerConnections::Entry>::iterator StrangerConnections::room_for(
    std::string_view source) {
    // The newcomer counts with its own source: another source gives up a slot only while it
    // holds at least two more than the newcomer's, so that it still holds as many afterwards.
    auto own = held_.find(source);
    std::size_t most = (own == held_.end() ? 0 : own->second) + 1;
    const std::size_t own_after = most;
    for (const auto& [from, count] : held_) {
        most = std::max(most, count);
    }
    // A source not held yet has nothing to give, so on a tie at 1 the choice is among all sources
    // holding one.
    const bool from_own = own != held_.end() && own_after == most;
    auto gives_room = [&](const Entry& entry) {
        return from_own ? entry.source == own : entry.source->second == most;
    };
    auto chosen = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (gives_room(*it) && (chosen == entries_.end() || it->activity < chosen->activity ||
                                (it->activity == chosen->activity && it->since < chosen->since))) {
            chosen = it;
        }
    }
    return chosen;
}

StrangerConnections::Entry* StrangerConnections::find(Id id) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [id](const Entry& entry) { return entry.id == id; });
    return it == entries_.end() ? nullptr : &*it;
}

bool StrangerConnections::note(Id id, Activity activity) {
    std::lock_guard lock(mutex_);
    Entry* entry = find(id);
    // An unchanged activity keeps its turn number; otherwise repeated notes would make an old
    // entry look new and spare it.
    if (entry != nullptr && entry->activity != activity) {
        entry->activity = activity;
        entry->since = ++next_turn_;
    }
    return entry != nullptr;
}

void StrangerConnections::leave(Id id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [id](const Entry& entry) { return entry.id == id; });
    // An id already closed to make room is no longer found, so leaving after an eviction does not
    // lower the count twice.
    if (it != entries_.end()) {
        erase(it);
    }
}

std::size_t StrangerConnections::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

StrangerGuard::StrangerGuard(std::shared_ptr<StrangerConnections> strangers,
                             std::string fingerprint, std::string source,
                             const boost::asio::any_io_executor& executor, StrangerLimits limits,
                             std::function<void()> close)
    : strangers_(std::move(strangers)),
      fingerprint_(std::move(fingerprint)),
      source_(std::move(source)),
      limits_(limits),
      close_(std::move(close)),
      timer_(executor) {}

StrangerGuard::~StrangerGuard() {
    leave();
}

// The guard must be owned by a shared_ptr by now: the eviction and timer callbacks reach it
// through weak_from_this().
void StrangerGuard::start() {
    if (!strangers_ || strangers_->is_paired(fingerprint_)) {
        return;
    }
    connecting_since_ = Clock::now();
    id_ = strangers_->admit(source_, evict_action(), StrangerConnections::Activity::arriving);
    update();
}

StrangerGuard::Ticket StrangerGuard::request_begins() {
    const Ticket ticket = ++next_ticket_;
    // The first request inherits the start time: if its first byte comes 4 s after start(), 6 s of
    // the default 10 remain. Later requests count from now.
    requests_.push_back(
        Pending{ticket, connecting_since_.value_or(Clock::now()), false, std::nullopt});
    connecting_since_.reset();
    update();
    return ticket;
}

void StrangerGuard::request_received(Ticket ticket) {
    auto it = std::find_if(requests_.begin(), requests_.end(),
                           [ticket](const Pending& p) { return p.ticket == ticket; });
    if (it != requests_.end() && !it->received) {
        it->received = true;
        update();
    }
}

void StrangerGuard::answer_begins(Ticket ticket) {
    auto it = std::find_if(requests_.begin(), requests_.end(),
                           [ticket](const Pending& p) { return p.ticket == ticket; });
    if (it != requests_.end() && !it->answering_since) {
        // An answer may begin before the body is whole; from then on the answer limit applies to
        // this request and the request limit no longer does.
        it->received = true;
        it->answering_since = Clock::now();
        update();
    }
}

void StrangerGuard::request_ends(Ticket ticket) {
    if (std::erase_if(requests_, [ticket](const Pending& p) { return p.ticket == ticket; }) > 0) {
        update();
    }
}

void StrangerGuard::end() {
    ended_ = true;
    // Cancelling cannot recall a timer handler that is already queued; the new turn number makes
    // it return without acting.
    ++turn_;
    timer_.cancel();
    leave();
}

void StrangerGuard::update() {
    // Once closed, the timer is left to what the close set up.
    if (!strangers_ || ended_ || closed_because_) {
        return;
    }
    ++turn_;
    timer_.cancel();
    using Activity = StrangerConnections::Activity;
    if (requests_.empty() && !connecting_since_) {
        // Asked at every turn to idle: a stranger that pairs loses its bounds, a phone that
        // was removed gains them.
        if (strangers_->is_paired(fingerprint_)) {
            leave();
            return;
        }
        // No id here means the connection was paired when last asked and no longer is, so it takes
        // a place now.
        if (!id_) {
            id_ = strangers_->admit(source_, evict_action(), Activity::idle);
        } else if (!strangers_->note(*id_, Activity::idle)) {
            // The registry has dropped this id, but the posted eviction has not run yet; closing
            // here keeps the connection from going on without a place.
            close_now("closed to make room for another unpaired device");
            return;
        }
        arm(Clock::now() + limits_.idle, &StrangerGuard::on_idle_limit);
        return;
    }
    if (!id_) {
        return;  // paired: its requests take as long as they take
    }
    if (strangers_->is_paired(fingerprint_)) {
        leave();  // paired by a request of its own while another was open
        return;
    }
    // The request arriving longest and the answer sent longest set the next limit; requests
    // that have come whole and wait only for our answer have none.
    std::optional<Clock::time_point> arriving = connecting_since_;
    std::optional<Clock::time_point> sending;
    for (const Pending& p : requests_) {
        if (!p.received && (!arriving || p.began < *arriving)) {
            arriving = p.began;
        }
        if (p.answering_since && (!sending || *p.answering_since < *sending)) {
            sending = p.answering_since;
        }
    }
    // With several requests open, one still arriving outranks an answer being sent, so the
    // connection is noted under the activity that gives up its slot later.
    const Activity activity = arriving  ? Activity::arriving
                              : sending ? Activity::sending
                                        : Activity::answering;
    if (!strangers_->note(*id_, activity)) {
        close_now("closed to make room for another unpaired device");
        return;
    }
    // The earlier deadline wins, whatever activity was noted. With the default limits, a request
    // begun at 5 s and an answer begun at 1 s give 15 s and 11 s, so the answer's limit is armed.
    // With neither, no timer runs.
    if (arriving && (!sending || *arriving + limits_.request <= *sending + limits_.answer)) {
        arm(*arriving + limits_.request, &StrangerGuard::on_late);
    } else if (sending) {
        arm(*sending + limits_.answer, &StrangerGuard::on_answer_not_taken);
    }
}

void StrangerGuard::arm(Clock::time_point at, void (StrangerGuard::*action)()) {
    const std::uint64_t turn = ++turn_;
    timer_.expires_at(at);
    // The weak pointer keeps a pending timer from prolonging the guard's life. The turn is
    // compared besides the error code because a wait that expired just before a cancel still
    // completes without an error.
    timer_.async_wait([weak = weak_from_this(), turn, action](boost::system::error_code ec) {
        auto self = weak.lock();
        if (ec || !self || self->turn_ != turn) {
            return;
        }
        ((*self).*action)();
    });
}

void StrangerGuard::on_late() {
    if (ended_ || closed_because_) {
        return;
    }
    late_ = true;
    // Set before the answer is started, so that request events it causes find update() closed and
    // cannot cancel the grace timer.
    closed_because_ = "request of an unpaired device not received in time";
    leave();
    if (!answer_late_) {
        close_();
        return;
    }
    answer_late_();
    arm(Clock::now() + limits_.late_grace, &StrangerGuard::on_late_grace);
}

// Calls close_ directly: close_now() would return at once, as on_late() has already set the
// reason.
void StrangerGuard::on_late_grace() {
    if (!ended_) {
        close_();
    }
}

void StrangerGuard::on_evicted(std::uint64_t admission) {
    // A guard admitted as 1 and chosen for closing may pair, leave, and be admitted again as 2
    // before the posted call runs; the number 1 then no longer matches and the new place is kept.
    if (!id_ || admission != admissions_) {
        return;  // paired or ended since it was chosen
    }
    id_.reset();
    close_now("closed to make room for another unpaired device");
}

// The first reason stays and close_ runs once from here, even if a limit and an eviction coincide.
// The place is given up before the socket is closed.
void StrangerGuard::close_now(std::string reason) {
    if (closed_because_ || ended_) {
        return;
    }
    closed_because_ = std::move(reason);
    ++turn_;
    timer_.cancel();
    leave();
    close_();
}

void StrangerGuard::leave() {
    if (id_) {
        strangers_->leave(*id_);
        id_.reset();
    }
}

// The registry calls the result on the newcomer's thread, so it touches no guard state there: it
// holds a copy of the executor and a weak pointer, and posts the rest.
StrangerConnections::Close StrangerGuard::evict_action() {
    return [weak = weak_from_this(), executor = timer_.get_executor(), admission = ++admissions_] {
        boost::asio::post(executor, [weak, admission] {
            if (auto self = weak.lock()) {
                self->on_evicted(admission);
            }
        });
    };
}

}  // namespace marvolin::server
