// GLib's default main loop as the program runs it: until an explicit exit with a code.
#pragma once

#include <atomic>

using GMainLoop = struct _GMainLoop;

namespace marvolin::desktop::platform::linux_os {

class GlibMainLoop {
public:
    GlibMainLoop();
    ~GlibMainLoop();
    GlibMainLoop(const GlibMainLoop&) = delete;
    GlibMainLoop& operator=(const GlibMainLoop&) = delete;

    // Any thread, also before run(): the loop ends with CODE as soon as it runs.
    void exit(int code);
    // Runs the loop until an exit; returns its code.
    int run();

private:
    GMainLoop* loop_;
    std::atomic<int> code_{0};
};

}  // namespace marvolin::desktop::platform::linux_os
