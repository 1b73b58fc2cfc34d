// Development entry point: runs the receiving service in the foreground on the data directory
// (MARVOLIN_DATA_DIR or the user's), until interrupted. Makes default settings when there are
// none, so a fresh machine can be paired with at once.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config.hpp"
#include "pairing.hpp"
#include "server/server.hpp"
#include "service/core_state.hpp"
#include "service/pairing_offer.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "tls/server_config.hpp"

namespace {

using namespace marvolin;

constexpr std::string_view kTarget = "marvolin_serve";

Result<Config> settings(const std::filesystem::path& data_dir) {
    auto path = config_path(data_dir);
    auto loaded = load_config(path);
    if (!loaded) {
        return fail(loaded.error());
    }
    if (*loaded) {
        return **loaded;
    }
    Config config{default_target_dir(), default_server_name()};
    if (auto saved = save_config(path, config); !saved) {
        return fail(saved.error());
    }
    log::info(kTarget, "wrote default settings", {log::display("path", path.string())});
    return config;
}

// Blocks until SIGINT or SIGTERM arrives.
void wait_for_signal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    sigwait(&set, &signal);
}

}  // namespace

int main() {
    // Block the signals before any thread starts, so only sigwait sees them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    tls::install_crypto_provider();
    auto data_dir = resolve_data_dir();
    auto config = settings(data_dir);
    if (!config) {
        std::fprintf(stderr, "settings: %s\n", config.error().text().c_str());
        return 1;
    }
    std::uint16_t port = config->preferred_port;
    auto state = service::open_core_state(data_dir, std::move(*config));
    if (!state) {
        std::fprintf(stderr, "%s\n", state.error().text.c_str());
        return 1;
    }
    Runtime runtime;
    auto handle = server::bind_server(runtime, *state, asio::ip::address_v4::any(), port);
    if (!handle) {
        std::fprintf(stderr, "%s\n", handle.error().text().c_str());
        return 1;
    }
    auto payload = service::start_pairing(**state, handle->port());
    std::printf("Pairing link (valid for 10 minutes): %s\n", pairing_link(payload).c_str());
    std::fflush(stdout);
    wait_for_signal();
    server::stop_server(*handle);
    runtime.stop();
    return 0;
}
