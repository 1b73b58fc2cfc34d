// Guarded<T>: one value and the lock that every access to it takes.
#pragma once

#include <mutex>
#include <utility>

namespace marvolin {

// A value behind a mutex, reachable only for one short step at a time: the lock is never held
// across a wait, and no code holds two of them at once.
template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    std::mutex mutex_;
    T value_;
};

}  // namespace marvolin
