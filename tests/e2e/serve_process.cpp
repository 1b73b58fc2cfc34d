/*
 * Runs the real service program as a child process for the end-to-end tests. write_settings puts a
 * config file into a data directory, and start hands that directory to the program through its
 * environment, with output going to log files. It then polls those files until they show the
 * address and the pairing link. pid_ ties the rest together: it is positive while there is a child
 * to signal and reap, and -1 once that is done or the object has been moved from.
 */
#include "serve_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"

extern char** environ;

namespace marvolin::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartLimit = 20s;
constexpr auto kStopLimit = 10s;
constexpr auto kPoll = 5ms;

// The text after MARKER up to the end of its line or the next blank; empty when absent.
std::string field_after(const std::string& text, std::string_view marker) {
    // In "a=12 b=3" with no newline yet, the marker "a=" gives "12" but "b=" gives nothing, as
    // more digits may still follow.
    auto at = text.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    at += marker.size();
    auto end = text.find_first_of(" \n", at);
    if (end == std::string::npos) {
        return {};  // the line is not complete yet
    }
    return text.substr(at, end - at);
}

// A name NAME-N.EXT in DIR that no earlier start has used.
fs::path fresh_file(const fs::path& dir, std::string_view name, std::string_view ext) {
    // A restart thus gets serve-2 beside serve-1 and keeps the earlier log. The file is not
    // created here, only by the spawn.
    for (int n = 1;; ++n) {
        fs::path candidate = dir / (std::string(name) + "-" + std::to_string(n) + std::string(ext));
        if (!fs::exists(candidate)) {
            return candidate;
        }
    }
}

}  // namespace

void write_settings(const fs::path& data_dir, const fs::path& target_dir,
                    const std::string& server_name) {
    nlohmann::json config = {
        {"target_dir", target_dir.string()}, {"server_name", server_name}, {"preferred_port", 0}};
    testing::write_file(data_dir / "config.json", config.dump(2));
}

tl::expected<ServeProcess, std::string> ServeProcess::start(const fs::path& data_dir) {
    fs::path logs = data_dir.parent_path();
    fs::path out = fresh_file(logs, "serve", ".out");
    fs::path err = fresh_file(logs, "serve", ".err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> env_text;
    // Drops an inherited value, so the child sees the variable once.
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with("MARVOLIN_DATA_DIR=")) {
            env_text.emplace_back(*e);
        }
    }
    env_text.push_back("MARVOLIN_DATA_DIR=" + data_dir.string());
    std::vector<char*> env;
    // Pointers are taken only when env_text is complete; a later push_back could move the strings
    // and leave them dangling.
    for (auto& e : env_text) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    std::string program = MARVOLIN_SERVE_PATH;
    char* argv[] = {program.data(), nullptr};

    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawn returns the error number and need not set errno.
        return tl::make_unexpected("cannot start " + program + ": " + std::strerror(spawned));
    }
    ServeProcess process(pid, out, err);
    // On failure the message already holds the log, and kill() reaps the child, or does nothing if
    // it has already exited.
    if (auto ready = process.wait_until_ready(); !ready) {
        process.kill();
        return tl::make_unexpected(ready.error());
    }
    return process;
}

// Taking the pid leaves -1 behind, so the destructor of the moved-from object does not stop the
// running service.
ServeProcess::ServeProcess(ServeProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      port_(other.port_),
      link_(std::move(other.link_)),
      fingerprint_(std::move(other.fingerprint_)) {}

ServeProcess::~ServeProcess() {
    if (pid_ > 0) {
        stop();
    }
}

std::string ServeProcess::log() const {
    return fs::exists(err_) ? testing::read_file(err_) : std::string();
}

tl::expected<void, std::string> ServeProcess::wait_until_ready() {
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A match means the child has ended and been reaped. Its pid may be reused, so pid_ is
        // cleared to keep later signals from hitting a stranger.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return tl::make_unexpected("marvolin-serve exited at start:\n" + log());
        }
        std::string err = log();
        std::string address = field_after(err, "Marvolin server listening local_addr=");
        std::string link =
            field_after(testing::read_file(out_), "Pairing link (valid for 10 minutes): ");
        // The two lines arrive on different streams, in either order, so both are needed.
        if (!address.empty() && !link.empty()) {
            // The last colon, since an IPv6 address contains others before the port.
            auto colon = address.rfind(':');
            std::string_view digits = std::string_view(address).substr(colon + 1);
            std::from_chars(digits.data(), digits.data() + digits.size(), port_);
            link_ = link;
            fingerprint_ = field_after(err, " fingerprint=");
            if (port_ == 0) {
                return tl::make_unexpected("no port in " + address);
            }
            return {};
        }
        std::this_thread::sleep_for(kPoll);
    }
    return tl::make_unexpected("marvolin-serve did not get ready:\n" + log());
}

int ServeProcess::signal_and_wait(int signal) {
    // kill() with 0 or -1 would signal a whole group of processes. The -1 returned does not read
    // as a normal exit, so stop() then gives false.
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, signal);
    auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be ignored, so this wait may block; it also keeps the child from
            // staying a zombie.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    pid_ = -1;
    return status;
}

bool ServeProcess::stop() {
    int status = signal_and_wait(SIGTERM);
    // Death by a signal is not a normal exit, so a forced kill after the limit gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This member hides the system call of the same name, hence the "::" in signal_and_wait.
void ServeProcess::kill() {
    signal_and_wait(SIGKILL);
}

}  // namespace marvolin::e2e
