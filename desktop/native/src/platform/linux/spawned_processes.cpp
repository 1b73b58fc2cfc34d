/*
 * Starts child processes and turns the way they end into a result. SpawnHelperRunner waits on a
 * pidfd so that it can give up after a limit, while SpawnProcessRunner has no limit and drains the
 * child's output through two pipes before it waits for the exit. Both let the child inherit no
 * descriptor above 2. A started child has to be reaped: wait_exited does so directly, and
 * reap_when_ended does it from a detached thread once the caller stops waiting.
 */
#include "platform/linux/spawned_processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "support/unique_fd.hpp"

extern char** environ;

namespace marvolin::desktop::platform::linux_os {

namespace {

constexpr auto kPidfdId = static_cast<idtype_t>(3);  // P_PIDFD

// File actions and their clean-up.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// The pointers refer into ARGS, which must outlive the result and stay unchanged; the null at the
// end tells the spawn calls where the array stops.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// A normal exit gives its own status; a death by signal gives 128 plus the signal number, as
// shells do, so SIGKILL (9) becomes 137.
int exit_code_of(const siginfo_t& info) {
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

// Waits for the child to end and reaps it; false (errno set) when that fails.
bool wait_exited(idtype_t type, id_t id, siginfo_t& info) {
    while (::waitid(type, id, &info, WEXITED) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// A helper left running is still our child: a thread of its own reaps it when it ends, so that
// it does not stay behind as a zombie for the rest of the program's life.
void reap_when_ended(pid_t pid) {
    try {
        std::thread([pid] {
            siginfo_t info{};
            (void)wait_exited(P_PID, static_cast<id_t>(pid), info);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the zombie stays until the program ends.
    }
}

// Waits for the pidfd to become readable (the child ended) until LIMIT has passed.
bool wait_readable(int fd, std::chrono::milliseconds limit) {
    // The deadline is fixed once, so a signal does not restart the wait: with a limit of 5000 ms
    // and an interruption after 2000, the next poll gets about 3000. A passed deadline is clamped
    // to 0, since a negative timeout would make poll wait forever.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (n > 0) {
            return true;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

Result<std::array<UniqueFd, 2>> make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return fail(IoError::from_errno(errno));
    }
    return std::array<UniqueFd, 2>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads both pipes until each is at its end; only standard output is kept.
void drain(UniqueFd out, UniqueFd err, std::string& kept) {
    std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    std::array<char, 4096> buffer{};
    int open = 2;
    // Both pipes are polled together: a child that fills the standard error pipe would otherwise
    // block while we wait for its standard output.
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const auto n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                if (i == 0) {
                    kept.append(buffer.data(), static_cast<std::size_t>(n));
                }
            } else if (n == 0 || errno != EINTR) {
                // End of file or a real error retires this pipe. poll skips negative descriptors,
                // so the -1 keeps a finished pipe from waking the loop again and again.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

Result<ElevatedExit, ElevatedStartError> SpawnHelperRunner::run_elevated(
    std::string_view exe, std::span<const std::string> args,
    std::chrono::milliseconds limit) const {
    // The child sees EXE as its argv[0], while the file that runs is self_.
    std::vector<std::string> words{std::string(exe)};
    words.insert(words.end(), args.begin(), args.end());
    auto argv = argv_of(words);

    FileActions actions;
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    pid_t pid = 0;
    if (const int rc =
            ::posix_spawn(&pid, self_.c_str(), actions.get(), nullptr, argv.data(), environ);
        rc != 0) {
        return fail(
            ElevatedStartError{ElevatedStartError::Kind::failed, IoError::from_errno(rc).text()});
    }
    // Nothing has reaped the child yet, so its pid still names it even if it has already ended.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid()) {
        reap_when_ended(pid);
        return fail(ElevatedStartError{ElevatedStartError::Kind::no_handle, {}});
    }
    // On a timeout the helper is not killed: it goes on running and is reaped later.
    if (!wait_readable(pidfd.get(), limit)) {
        reap_when_ended(pid);
        return ElevatedExit{ElevatedExit::Kind::timed_out, 0};
    }
    siginfo_t info{};
    if (!wait_exited(kPidfdId, static_cast<id_t>(pidfd.get()), info)) {
        return fail(ElevatedStartError{ElevatedStartError::Kind::failed,
                                       IoError::from_errno(errno).text()});
    }
    return ElevatedExit{ElevatedExit::Kind::exited, static_cast<std::uint32_t>(exit_code_of(info))};
}

Result<ProcessOutput> SpawnProcessRunner::run(std::string_view program,
                                              std::span<const std::string> args) const {
    std::vector<std::string> words{std::string(program)};
    words.insert(words.end(), args.begin(), args.end());
    auto argv = argv_of(words);

    auto out = make_pipe();
    if (!out) {
        return fail(out.error());
    }
    auto err = make_pipe();
    if (!err) {
        return fail(err.error());
    }
    // The order of the actions matters: the pipe ends are copied to 1 and 2 before everything from
    // 3 up is closed, and the copies lack close-on-exec.
    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), (*out)[1].get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), (*err)[1].get(), 2);
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    pid_t pid = 0;
    const int rc =
        ::posix_spawnp(&pid, words.front().c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) {
        return fail(IoError::from_errno(rc));
    }
    (*out)[1].reset();
    (*err)[1].reset();
    ProcessOutput output;
    // The parent's write ends must be closed by now, as a pipe reports its end only once no writer
    // is left. Waiting for the exit before draining could hang, because a child blocks when a pipe
    // is full.
    drain(std::move((*out)[0]), std::move((*err)[0]), output.out);
    siginfo_t info{};
    if (!wait_exited(P_PID, static_cast<id_t>(pid), info)) {
        return fail(IoError::from_errno(errno));
    }
    output.exit_code = exit_code_of(info);
    return output;
}

}  // namespace marvolin::desktop::platform::linux_os
