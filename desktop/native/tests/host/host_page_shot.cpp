// Takes a picture of one of the program's pages in the real host, for the page work:
//   xvfb-run -a host_page_shot LABEL PAGE REPLIES.json OUT.png
// The window is made hidden as the program makes it; the page fits and shows it itself. The
// program's commands answer from REPLIES, an object from command name to the reply, or to
// {"err": text} for a rejection; other commands answer null. Once the shown page has painted
// twice, the window's content is written to OUT.png.
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "config/app_context.hpp"
#include "host/window_host_factory.hpp"
#include "platform/linux/linux_platform.hpp"

namespace {

using namespace marvolin;
using namespace marvolin::desktop;

constexpr std::string_view kReadyCommand = "__page_shot_ready";

GtkWindow* toplevel_titled(const char* title) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = toplevels; it; it = it->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
        if (t && std::string_view(t) == title) {
            found = GTK_WINDOW(it->data);
        }
    }
    g_list_free(toplevels);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s LABEL PAGE REPLIES.json OUT.png\n", argv[0]);
        return 2;
    }
    std::ifstream replies_file(argv[3]);
    std::stringstream text;
    text << replies_file.rdbuf();
    auto replies = json::Json::parse(text.str(), nullptr, false);
    if (!replies.is_object()) {
        std::fprintf(stderr, "%s: not a JSON object\n", argv[3]);
        return 2;
    }

    auto context = std::make_shared<const config::AppContext>(
        config::build_app_context(embedded_asset_table()));
    bool ready = false;
    auto commands = [&](platform::CommandCall call, platform::CommandResponder respond) {
        if (call.command == kReadyCommand) {
            ready = true;
        }
        auto it = replies.find(call.command);
        if (it == replies.end()) {
            respond(json::Json(nullptr));
        } else if (it->is_object() && it->contains("err")) {
            respond(fail((*it)["err"].get<std::string>()));
        } else {
            respond(*it);
        }
    };
    auto started = host::start_window_host(
        host::host_settings(context, commands, host::make_gio_opener(),
                            std::make_shared<platform::linux_os::GlibMainThreadPoster>()),
        false);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    auto host = *started;
    platform::WindowSpec spec;
    spec.label = argv[1];
    spec.page = argv[2];
    spec.title = "marvolin page shot";
    spec.inner_size = {560, 720};
    spec.min_inner_size = {480, 420};
    if (auto made = host->create(spec); !made) {
        std::fprintf(stderr, "%s\n", made.error().text().c_str());
        return 1;
    }
    while (!host->is_visible(spec.label).value_or(false)) {
        g_main_context_iteration(nullptr, TRUE);
    }
    (void)host->run_script(spec.label,
                           "requestAnimationFrame(() => requestAnimationFrame(() => "
                           "HostBridge.core.invoke('" +
                               std::string(kReadyCommand) + "')))");
    while (!ready) {
        g_main_context_iteration(nullptr, TRUE);
    }
    GtkWindow* window = toplevel_titled(spec.title.c_str());
    GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!surface) {
        std::fprintf(stderr, "the window is gone\n");
        return 1;
    }
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                                 gdk_window_get_height(surface));
    GError* error = nullptr;
    if (!shot || !gdk_pixbuf_save(shot, argv[4], "png", &error, nullptr)) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[4], error ? error->message : "");
        return 1;
    }
    g_object_unref(shot);
    std::printf("%s: %dx%d\n", argv[4], gdk_window_get_width(surface),
                gdk_window_get_height(surface));
    return 0;
}
