// The single start between real processes: passes the gate and takes the data folder's lock as
// the program does, pauses for MARVOLIN_PROBE_STARTING_MS as if still starting, then serves
// hand-overs on the main loop and prints each one, with its activation token. Without a gate it
// prints "no gate" and only holds the data folder. Log lines go to standard output.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"
#include "linux_single_start.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/log.hpp"

namespace {

class StdoutSink final : public marvolin::log::Sink {
public:
    void write(const marvolin::log::Record& record) override {
        std::printf("%s\n", marvolin::log::format_line(record).c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace marvolin::desktop;
    marvolin::log::set_sink(std::make_shared<StdoutSink>());
    const std::vector<std::string> args(argv, argv + argc);
    const auto platform = platform::linux_os::make_platform();
    const auto data_dir = marvolin::resolve_data_dir();
    const auto gate_dir = pass_linux_start_gate("app.marvolin", data_dir, *platform.environment,
                                                *platform.clock, args);
    hold_linux_data_folder(data_dir, *platform.clock);
    if (const char* ms = std::getenv("MARVOLIN_PROBE_STARTING_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    }
    if (!gate_dir) {
        std::printf("no gate\n");
        std::fflush(stdout);
        g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    }
    std::printf("gate in %s\n", gate_dir->c_str());
    auto receiver = serve_second_starts("app.marvolin", *gate_dir, data_dir, [](SecondStart s) {
        std::string line = "second start cwd=" + s.cwd;
        for (const auto& a : s.args) {
            line += " arg=" + a;
        }
        if (!s.activation_token.empty()) {
            line += " token=" + s.activation_token;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (!receiver) {
        std::fprintf(stderr, "%s\n", receiver.error().c_str());
        return 1;
    }
    std::printf("serving\n");
    std::fflush(stdout);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
