// Which thread is the main one: the one that made the check.
#pragma once

#include <thread>

namespace marvolin::desktop::host {

class MainThreadCheck {
public:
    bool on_main_thread() const { return std::this_thread::get_id() == main_; }

private:
    std::thread::id main_ = std::this_thread::get_id();
};

}  // namespace marvolin::desktop::host
