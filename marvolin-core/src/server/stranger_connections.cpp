#include "server/stranger_connections.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace marvolin::server {

StrangerConnections::StrangerConnections(IsPaired is_paired, std::size_t cap)
    : is_paired_(std::move(is_paired)), cap_(cap) {}

std::optional<StrangerConnections::Id> StrangerConnections::admit(Close close) {
    Close victim;
    Id id = 0;
    {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= cap_) {
            auto oldest = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (!it->busy &&
                    (oldest == entries_.end() || it->idle_since < oldest->idle_since)) {
                    oldest = it;
                }
            }
            if (oldest == entries_.end()) {
                return std::nullopt;
            }
            victim = std::move(oldest->close);
            entries_.erase(oldest);
        }
        id = ++next_id_;
        entries_.push_back(Entry{id, false, ++next_turn_, std::move(close)});
    }
    // Outside the lock: the victim's close may take its own locks.
    if (victim) {
        victim();
    }
    return id;
}

StrangerConnections::Entry* StrangerConnections::find(Id id) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [id](const Entry& entry) { return entry.id == id; });
    return it == entries_.end() ? nullptr : &*it;
}

bool StrangerConnections::busy(Id id) {
    std::lock_guard lock(mutex_);
    Entry* entry = find(id);
    if (entry != nullptr) {
        entry->busy = true;
    }
    return entry != nullptr;
}

bool StrangerConnections::idle(Id id) {
    std::lock_guard lock(mutex_);
    Entry* entry = find(id);
    if (entry != nullptr) {
        entry->busy = false;
        entry->idle_since = ++next_turn_;
    }
    return entry != nullptr;
}

void StrangerConnections::leave(Id id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
}

std::size_t StrangerConnections::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

StrangerGuard::StrangerGuard(std::shared_ptr<StrangerConnections> strangers,
                             std::string fingerprint, const boost::asio::any_io_executor& executor,
                             std::chrono::milliseconds idle_limit, std::function<void()> close)
    : strangers_(std::move(strangers)),
      fingerprint_(std::move(fingerprint)),
      idle_limit_(idle_limit),
      close_(std::move(close)),
      timer_(executor) {}

StrangerGuard::~StrangerGuard() {
    leave();
}

bool StrangerGuard::start() {
    turn_idle();
    return !closed_because_;
}

void StrangerGuard::request_started() {
    if (requests_++ > 0) {
        return;
    }
    ++turn_;
    timer_.cancel();
    if (id_ && !strangers_->busy(*id_)) {
        // Chosen to make room just before this request began: its close is on the way.
        evicted_ = true;
    }
}

void StrangerGuard::request_finished() {
    if (--requests_ == 0) {
        turn_idle();
    }
}

void StrangerGuard::end() {
    ended_ = true;
    ++turn_;
    timer_.cancel();
    leave();
}

void StrangerGuard::turn_idle() {
    ++turn_;
    if (!strangers_ || ended_ || closed_because_) {
        return;
    }
    if (evicted_) {
        close_now("closed to make room for another unpaired device");
        return;
    }
    if (strangers_->is_paired(fingerprint_)) {
        leave();
        return;
    }
    if (!id_) {
        id_ = strangers_->admit(evict_action());
        if (!id_) {
            close_now("too many connections from unpaired devices");
            return;
        }
    } else if (!strangers_->idle(*id_)) {
        close_now("closed to make room for another unpaired device");
        return;
    }
    timer_.expires_after(idle_limit_);
    timer_.async_wait([weak = weak_from_this(), turn = turn_](boost::system::error_code ec) {
        auto self = weak.lock();
        if (ec || !self || self->turn_ != turn) {
            return;
        }
        self->close_now("idle connection of an unpaired device closed");
    });
}

void StrangerGuard::on_evicted(std::uint64_t admission) {
    if (!id_ || admission != admissions_) {
        return;  // paired or ended since it was chosen
    }
    id_.reset();
    evicted_ = true;
    if (requests_ == 0) {
        close_now("closed to make room for another unpaired device");
    }
}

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
