/*
 * Spreads one stop over the enlisted waits: stop() sets a flag and posts each wait's id to that
 * wait's executor, where the id is looked up afresh before its cancel runs.
 */
#include "server/stop_signal.hpp"

#include <boost/asio/post.hpp>

namespace marvolin::server {

StopSignal::Waiting StopSignal::enlist(const asio::any_io_executor& executor, Cancel cancel) {
    std::lock_guard lock(mutex_);
    // Flag and map share one mutex, so a wait is either in the map when stop() walks it or refused
    // here.
    if (stopped_) {
        return {};
    }
    const std::uint64_t id = ++next_id_;
    waiting_.emplace(id, Entry{executor, std::move(cancel)});
    return Waiting(this, id);
}

void StopSignal::Waiting::leave() {
    if (signal_ != nullptr) {
        std::lock_guard lock(signal_->mutex_);
        signal_->waiting_.erase(id_);
        signal_ = nullptr;
    }
}

bool StopSignal::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void StopSignal::stop() {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return;
    }
    stopped_ = true;
    for (const auto& [id, entry] : waiting_) {
        asio::post(entry.executor,
                   [self = shared_from_this(), id = id] { self->cancel_if_waiting(id); });
    }
}

void StopSignal::cancel_if_waiting(std::uint64_t id) {
    // On the wait's executor: a wait still enlisted here cannot end while CANCEL runs.
    Cancel cancel;
    {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(id);
        if (it == waiting_.end()) {
            return;
        }
        // Copied out to run without the lock: a cancel that led straight to leave() would block on
        // the mutex held here.
        cancel = it->second.cancel;
    }
    cancel();
}

asio::awaitable<void> watch_for_stop(std::shared_ptr<StopSignal> signal,
                                     watch::Receiver<bool> shutdown) {
    while (!stop_requested(shutdown)) {
        (void)co_await shutdown.changed();
    }
    signal->stop();
}

}  // namespace marvolin::server
