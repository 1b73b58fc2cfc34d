// Work for the main thread's GLib loop; posting never waits for the job.
#pragma once

#include <functional>
#include <thread>

namespace marvolin::desktop::host {

void post_to_main_loop(std::function<void()> job);

// Remembers the thread that made it as the main thread.
class MainThreadCheck {
public:
    bool on_main_thread() const { return std::this_thread::get_id() == main_; }

private:
    std::thread::id main_ = std::this_thread::get_id();
};

}  // namespace marvolin::desktop::host
