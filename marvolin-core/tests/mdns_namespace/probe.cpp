// Runs one advertisement for the namespace test: announces on start, then obeys the lines
// "reannounce" and "stop" on standard input and answers each on standard output, next to the
// log events of the advertisement. It refuses to run in the host's own network namespace, so
// that nothing is ever multicast on the PC's real interfaces.
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "mdns.hpp"
#include "support/log.hpp"

namespace {

class StdoutSink : public marvolin::log::Sink {
public:
    void write(const marvolin::log::Record& record) override {
        if (record.level >= marvolin::log::Level::info) {
            std::cout << "log " << marvolin::log::format_line(record) << std::endl;
        }
    }
};

// True when this process runs in one of the namespaces made by "ip netns add" (each is
// bind-mounted below /run/netns), which the host's own namespace is not.
bool in_named_network_namespace() {
    struct stat ours {};
    if (stat("/proc/self/ns/net", &ours) != 0) {
        return false;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        struct stat named {};
        if (stat(entry.path().c_str(), &named) == 0 && named.st_ino == ours.st_ino &&
            named.st_dev == ours.st_dev) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " SERVER_NAME FINGERPRINT PORT\n";
        return 2;
    }
    if (!in_named_network_namespace()) {
        std::cerr << "refusing to multicast: run me inside a network namespace (ip netns exec)\n";
        return 2;
    }
    marvolin::log::set_sink(std::make_shared<StdoutSink>());

    auto announced =
        marvolin::mdns_announce(argv[1], argv[2], static_cast<std::uint16_t>(std::stoi(argv[3])));
    if (!announced) {
        std::cout << "error " << announced.error().message << std::endl;
        return 1;
    }
    std::optional<marvolin::MdnsAdvertisement> advertisement(std::move(*announced));
    std::cout << "announced " << advertisement->full_name() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "reannounce" && advertisement) {
            auto renewed = marvolin::mdns_reannounce(*advertisement);
            if (!renewed) {
                std::cout << "reannounce error " << renewed.error().message << std::endl;
            } else {
                std::cout << "reannounce " << (*renewed ? "yes" : "no") << std::endl;
            }
        } else if (line == "stop") {
            advertisement.reset();
            std::cout << "stopped" << std::endl;
        } else {
            std::cout << "unknown " << line << std::endl;
        }
    }
    return 0;
}
