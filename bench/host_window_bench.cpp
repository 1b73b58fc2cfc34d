// The web-view host's footprint and speed: resident memory of the program and its web
// processes with no window and with the settings window open, and the time from the open
// call to the settings window's first painted frame. Run under a display (xvfb-run -a).
#include <gtk/gtk.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "config/app_context.hpp"
#include "host/window_host_factory.hpp"

namespace {

using namespace marvolin;
using namespace marvolin::desktop;
using Clock = std::chrono::steady_clock;

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// The process and every descendant (WebKit's web and network processes).
long tree_rss_kib(pid_t pid) {
    long total = rss_kib(pid);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    pid_t child = 0;
    while (children >> child) {
        total += tree_rss_kib(child);
    }
    return total;
}

// A page script that reports once the first frame after the document was parsed is painted.
constexpr std::string_view kPaintProbe = R"js(
document.addEventListener("DOMContentLoaded", () =>
  requestAnimationFrame(() => requestAnimationFrame(() =>
    HostBridge.core.invoke("painted"))));
)js";

}  // namespace

int main() {
    auto context = std::make_shared<const config::AppContext>(
        config::build_app_context(embedded_asset_table()));
    bool painted = false;
    auto commands = [&](platform::CommandCall call, platform::CommandResponder respond) {
        painted = painted || call.command == "painted";
        respond(json::Json(nullptr));
    };
    auto settings = host::host_settings(context, commands, host::make_gio_opener());
    settings.page_scripts.push_back(kPaintProbe);
    auto started = host::start_window_host(std::move(settings), false);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    auto host = *started;
    std::printf("rss, no window: %ld KiB\n", tree_rss_kib(getpid()));

    for (int run = 1; run <= 5; ++run) {
        platform::WindowSpec spec;
        spec.label = "settings";
        spec.page = "index.html";
        spec.title = "Marvolin settings";
        spec.inner_size = {560, 720};
        spec.min_inner_size = {480, 420};
        spec.visible = true;
        painted = false;
        auto begin = Clock::now();
        if (!host->create(spec)) {
            return 1;
        }
        while (!painted) {
            g_main_context_iteration(nullptr, TRUE);
        }
        auto ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        std::printf("run %d: open to first paint %.1f ms, rss with the window %ld KiB\n", run, ms,
                    tree_rss_kib(getpid()));
        (void)host->close("settings");
        while (host->exists("settings")) {
            g_main_context_iteration(nullptr, TRUE);
        }
    }
    return 0;
}
