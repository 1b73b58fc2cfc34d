#include "host/main_loop.hpp"

#include <glib.h>

namespace marvolin::desktop::host {

// Always a source on the main context, never a direct call: g_main_context_invoke would run
// the job on the calling thread whenever that thread can acquire the context, as it can
// while the main thread is between loop iterations.
void post_to_main_loop(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace marvolin::desktop::host
