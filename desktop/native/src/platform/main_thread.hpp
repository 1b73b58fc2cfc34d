// Hands work to the main thread, which runs the event loop (windows, tray). Posting never waits
// for the job to run, so a worker never blocks on the main thread; jobs run in the order they
// were posted, a job posted on the main thread too.
#pragma once

#include <functional>

namespace marvolin::desktop::platform {

class MainThreadPoster {
public:
    virtual ~MainThreadPoster() = default;
    virtual void post(std::function<void()> job) = 0;
};

}  // namespace marvolin::desktop::platform
