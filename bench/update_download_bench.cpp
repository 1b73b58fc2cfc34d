// One update through the real updater component: the feed read, the package downloaded over
// loopback HTTPS, its signature checked and the program installed (the process is not
// replaced). Prints the package's size and the peak resident memory before and after the
// download, from VmHWM. bench/update_download.sh sets up the feed and runs it.
// Usage: update_download_bench FEED_URL CA_FILE PUBKEY_BASE64 INSTALL_HOME
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/linux/curl_http_client.hpp"
#include "platform/linux/versioned_install.hpp"
#include "update/linux_updater.hpp"
#include "update/updater.hpp"

namespace {

using namespace marvolin::desktop;

// The install without the hand-over to the new program.
class StayingReplacer final : public platform::ProcessReplacer {
public:
    marvolin::Result<void, std::string> replace_process(const std::filesystem::path&) override {
        return {};
    }
};

double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FEED_URL CA_FILE PUBKEY_BASE64 INSTALL_HOME\n", argv[0]);
        return 2;
    }
    update::FeedUpdaterComponent component(
        "1.0.12",
        std::make_shared<platform::linux_os::CurlHttpClient>(update::updater_user_agent(), argv[2]),
        std::make_shared<platform::linux_os::VersionedInstall>(
            argv[4], std::make_shared<StayingReplacer>()));
    auto updater = component.build(update::UpdaterSettings{{argv[1]}, argv[3], "passive"}, {});
    if (!updater) {
        std::fprintf(stderr, "%s\n", updater.error().c_str());
        return 1;
    }
    auto found = (*updater)->check();
    if (!found || !*found) {
        std::fprintf(stderr, "no update offered: %s\n", found ? "" : found.error().c_str());
        return 1;
    }
    const double before = peak_rss_mib();
    auto package = (*updater)->download(**found);
    if (!package) {
        std::fprintf(stderr, "%s\n", package.error().c_str());
        return 1;
    }
    if (auto installed = (*updater)->install(**found, *package); !installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return 1;
    }
    const double size = static_cast<double>(package->size()) / (1024.0 * 1024.0);
    std::printf("package: %.1f MiB\n", size);
    std::printf("peak resident before the download: %.1f MiB\n", before);
    std::printf("peak resident after the install: %.1f MiB (package + %.1f MiB)\n", peak_rss_mib(),
                peak_rss_mib() - size);
    return 0;
}
