#include "host/main_loop.hpp"

#include <glib.h>

namespace marvolin::desktop::host {

void post_to_main_loop(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace marvolin::desktop::host
