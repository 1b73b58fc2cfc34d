#include "platform/linux/glib_main_loop.hpp"

#include <glib.h>

namespace marvolin::desktop::platform::linux_os {

namespace {

gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void unref_loop(gpointer loop) {
    g_main_loop_unref(static_cast<GMainLoop*>(loop));
}

}  // namespace

GlibMainLoop::GlibMainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GlibMainLoop::~GlibMainLoop() {
    g_main_loop_unref(loop_);
}

void GlibMainLoop::exit(int code) {
    code_.store(code);
    // A quit of a loop that does not run yet would be forgotten once it starts; a source on
    // the loop's context quits it when the loop runs it.
    g_idle_add_full(G_PRIORITY_HIGH, quit_loop, g_main_loop_ref(loop_), unref_loop);
}

int GlibMainLoop::run() {
    g_main_loop_run(loop_);
    return code_.load();
}

}  // namespace marvolin::desktop::platform::linux_os
