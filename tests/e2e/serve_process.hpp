// A marvolin-serve process on its own data directory, started as a user starts it: the
// settings are written beforehand, the port is read from its log and the pairing link from
// its standard output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace marvolin::e2e {

// Settings for DATA_DIR: TARGET_DIR as the target folder and port 0, so the service takes
// an ephemeral port.
void write_settings(const std::filesystem::path& data_dir, const std::filesystem::path& target_dir,
                    const std::string& server_name);

class ServeProcess {
public:
    // Starts the service and waits until it listens and has printed its pairing link.
    static tl::expected<ServeProcess, std::string> start(const std::filesystem::path& data_dir);

    ServeProcess(ServeProcess&& other) noexcept;
    ServeProcess& operator=(ServeProcess&&) = delete;
    ServeProcess(const ServeProcess&) = delete;
    ~ServeProcess();  // stops it as Ctrl-C would

    std::uint16_t port() const { return port_; }
    const std::string& pairing_link() const { return link_; }
    // The server certificate's fingerprint, as its log names it.
    const std::string& fingerprint() const { return fingerprint_; }
    std::string log() const;

    // SIGTERM and wait: whether it exited with status 0.
    bool stop();
    // SIGKILL and wait: a crash, nothing is cleaned up.
    void kill();

private:
    ServeProcess(pid_t pid, std::filesystem::path out, std::filesystem::path err)
        : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
    tl::expected<void, std::string> wait_until_ready();
    int signal_and_wait(int signal);

    pid_t pid_ = -1;
    std::filesystem::path out_;
    std::filesystem::path err_;
    std::uint16_t port_ = 0;
    std::string link_;
    std::string fingerprint_;
};

}  // namespace marvolin::e2e
