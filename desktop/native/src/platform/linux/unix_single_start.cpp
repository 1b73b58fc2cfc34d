/*
 * Lets one process hold an flock gate and take framed messages from later starts over a Unix
 * socket in the same folder. runtime_dir picks that folder, UnixSingleStart takes the gate or
 * connects as a sender, and listen_for_hand_overs binds the socket and serves it from GLib
 * callbacks. The sender waits in poll under a deadline; the receiver does not block and keeps one
 * Connection per descriptor, with its own watch and timer. A frame passes from accept_one through
 * read_from to the HandOverReceiver, whose consent is what sends the answer byte back.
 */
#include "platform/linux/unix_single_start.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_targets.hpp"
#include "support/log.hpp"
#include "support/path.hpp"
#include "support/unique_fd.hpp"

namespace marvolin::desktop::platform::linux_os {

namespace fs = std::filesystem;

namespace {

// The u32 tag and the u32 length, both copied with memcpy in the machine's own byte order; the two
// ends share one machine.
constexpr std::size_t kHeaderBytes = 8;

// Nothing when the path and its closing NUL do not fit sun_path. That array has 108 bytes on
// Linux, so a path of 107 bytes passes and one of 108 is refused.
std::optional<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(addr.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

// Connects a blocking socket. An invalid descriptor means failure, with the errno in ERROR;
// bind_listener needs that value to tell a dead socket file from one in use.
UniqueFd connect_to(const fs::path& path, int* error) {
    auto addr = socket_address(path);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!addr || !fd.valid()) {
        *error = addr ? errno : ENAMETOOLONG;
        return {};
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
        *error = errno;
        return {};
    }
    return fd;
}

// Waits for EVENTS on FD until DEADLINE; false on timeout or error.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    // The time left is worked out anew each round, so a wait cut short by a signal does not push
    // the deadline back.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Whole milliseconds only: with 0.4 ms left the count is 0 and the wait is over. This also
        // keeps a negative timeout, which means no limit, away from poll.
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) {
            // An error or hang-up can wake poll without the event asked for; that counts as
            // failure.
            return (p.revents & events) != 0;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

// The sender's end of one connection. The receiver hangs up after one whole frame, so an object is
// good for a single send.
class UnixRunningInstance final : public RunningInstance {
public:
    explicit UnixRunningInstance(UniqueFd fd) : fd_(std::move(fd)) {}

    bool send(std::uint32_t tag, std::string_view data,
              std::chrono::milliseconds timeout) override {
        // The receiver drops longer frames, so none is begun. The bound also makes the cast to u32
        // below exact.
        if (data.size() > kMaxHandOverBytes) {
            return false;
        }
        // One deadline covers both writing the frame and waiting for the answer.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const auto length = static_cast<std::uint32_t>(data.size());
        std::string frame(kHeaderBytes, '\0');
        std::memcpy(frame.data(), &tag, 4);
        std::memcpy(frame.data() + 4, &length, 4);
        frame.append(data);
        std::string_view left = frame;
        while (!left.empty()) {
            if (!wait_for(fd_.get(), POLLOUT, deadline)) {
                return false;
            }
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could
            // end the process. The socket itself is blocking, so MSG_DONTWAIT keeps a full buffer
            // from holding the call past the deadline.
            const auto n = ::send(fd_.get(), left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            // A partial write moves on by what the kernel took; EAGAIN and EINTR move nothing, and
            // the loop waits again.
            left.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        char ack = 0;
        // True only when the receiver accepted the data. On a refusal it closes without a byte, so
        // recv does not return 1.
        return wait_for(fd_.get(), POLLIN, deadline) && ::recv(fd_.get(), &ack, 1, 0) == 1;
    }

private:
    UniqueFd fd_;
};

// The lock belongs to the open file, so gate_ has to stay open for as long as the gate is to be
// held.
class UnixSingleStart final : public SingleStart {
public:
    explicit UnixSingleStart(fs::path dir) : dir_(std::move(dir)) {}

    GateOpen open_gate(std::string_view name) override {
        const fs::path path = dir_ / name;
        // Never closed: the lock is ours until the process ends, and the kernel drops it then.
        gate_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (gate_ < 0) {
            failure_ = path_text_lossy(path) + ": " + std::strerror(errno);
            return GateOpen::unavailable;
        }
        // LOCK_NB reports a held gate at once instead of waiting for its owner to end.
        if (::flock(gate_, LOCK_EX | LOCK_NB) == 0) {
            return GateOpen::owner;
        }
        // Held by someone else is an answer, not a failure. gate_ stays open so that try_take_gate
        // can try the same file again.
        if (errno == EWOULDBLOCK) {
            return GateOpen::held;
        }
        failure_ = path_text_lossy(path) + ": " + std::strerror(errno);
        return GateOpen::unavailable;
    }

    std::string gate_failure() const override { return failure_; }

    // Needs an earlier open_gate that could open the file; without one gate_ is negative and the
    // answer is false.
    bool try_take_gate() override { return gate_ >= 0 && ::flock(gate_, LOCK_EX | LOCK_NB) == 0; }

    // Null whenever the connect fails. A socket file whose owner has ended refuses connections, so
    // it counts as no instance.
    std::unique_ptr<RunningInstance> find_instance(std::string_view name) override {
        int error = 0;
        auto fd = connect_to(dir_ / name, &error);
        if (!fd.valid()) {
            return nullptr;
        }
        return std::make_unique<UnixRunningInstance>(std::move(fd));
    }

    std::string current_dir() override {
        std::error_code ec;
        auto cwd = fs::current_path(ec);
        // Empty when the working folder cannot be named, for example after it was deleted.
        return ec ? std::string() : path_text_lossy(cwd);
    }

private:
    fs::path dir_;
    int gate_ = -1;
    std::string failure_;
};

class UnixInstanceReceiver;

// One sender's frame as it arrives, with its watch and its deadline.
struct Connection {
    UnixInstanceReceiver* owner = nullptr;
    // Owns the descriptor, whose number is also the key in connections_.
    UniqueFd fd;
    guint watch = 0;
    // Runs once, from the accept on; arriving bytes do not restart it, so a slow sender cannot
    // keep its place.
    guint deadline = 0;
    // What has arrived so far, header included.
    std::string bytes;
};

// GLib holds plain pointers to this object and to its Connections. A source must therefore be
// removed, or be ending itself, before the object it points to is freed.
class UnixInstanceReceiver final : public InstanceReceiver {
public:
    UnixInstanceReceiver(UniqueFd listener, fs::path path, HandOverReceiver receiver,
                         HandOverLimits limits)
        : listener_(std::move(listener)),
          path_(std::move(path)),
          receiver_(std::move(receiver)),
          limits_(limits) {
        watch_ = g_unix_fd_add(listener_.get(), G_IO_IN, &UnixInstanceReceiver::on_accept, this);
    }
    ~UnixInstanceReceiver() override {
        // Either the listener's watch or the pause timer; g_source_remove takes both. It must go
        // before the members do, since both callbacks use this object.
        g_source_remove(watch_);
        for (auto& [fd, c] : connections_) {
            g_source_remove(c->watch);
            g_source_remove(c->deadline);
        }
        ::unlink(path_.c_str());
    }

private:
    static gboolean on_accept(gint, GIOCondition, gpointer self) {
        // When the watch ends here, accept_one has already put the timer's id in watch_, so the id
        // of the ended source is not kept.
        return static_cast<UnixInstanceReceiver*>(self)->accept_one() ? G_SOURCE_CONTINUE
                                                                      : G_SOURCE_REMOVE;
    }
    static gboolean on_rested(gpointer data) {
        auto* self = static_cast<UnixInstanceReceiver*>(data);
        // The new id replaces that of the timer, which ends by the return value below. Senders
        // still queued wake the new watch right away.
        self->watch_ =
            g_unix_fd_add(self->listener_.get(), G_IO_IN, &UnixInstanceReceiver::on_accept, self);
        return G_SOURCE_REMOVE;
    }
    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto* c = static_cast<Connection*>(data);
        if (c->owner->read_from(*c)) {
            return G_SOURCE_CONTINUE;
        }
        // Frees the Connection and closes its descriptor, so c must not be used after this.
        c->owner->drop(fd, Running::watch);
        return G_SOURCE_REMOVE;
    }
    static gboolean on_deadline(gpointer data) {
        auto* c = static_cast<Connection*>(data);
        c->owner->drop(c->fd.get(), Running::deadline);
        return G_SOURCE_REMOVE;
    }

    enum class Running { watch, deadline };

    // Forgets the connection and its sources, but for the one running now, which ends itself.
    void drop(int fd, Running running) {
        auto it = connections_.find(fd);
        if (running != Running::watch) {
            g_source_remove(it->second->watch);
        }
        if (running != Running::deadline) {
            g_source_remove(it->second->deadline);
        }
        // Closes the descriptor too. The next accept may get the same number, so no live watch may
        // be left on it by now.
        connections_.erase(it);
    }

    // False when the listener's watch is to end: out of descriptors, the sender stays queued
    // and the watch would fire again at once, so a timer takes its place (watch_ holds
    // whichever of the two is live).
    bool accept_one() {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.valid() && (errno == EMFILE || errno == ENFILE)) {
            watch_ = g_timeout_add(static_cast<guint>(limits_.accept_pause.count()),
                                   &UnixInstanceReceiver::on_rested, this);
            return false;
        }
        // Leaving the scope closes the descriptor, which hangs up on the sender, and the watch
        // goes on. With the default limit, a seventeenth sender is turned away while 16 are open.
        if (!fd.valid() || connections_.size() >= limits_.connections) {
            return true;
        }
        // Only this user's own starts may hand over.
        ucred peer{};
        socklen_t size = sizeof(peer);
        // The kernel recorded these credentials when the peer connected; the sender does not
        // supply them in its frame.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            peer.uid != ::geteuid()) {
            return true;
        }
        // fd is moved from below, while the watch and the map key still need the number.
        const int raw = fd.get();
        auto c = std::make_unique<Connection>();
        c->owner = this;
        c->fd = std::move(fd);
        // The pointer stays good after the move into the map: the unique_ptr changes hands, the
        // Connection stays where it is.
        c->watch = g_unix_fd_add(raw, G_IO_IN, &UnixInstanceReceiver::on_readable, c.get());
        c->deadline = g_timeout_add(static_cast<guint>(limits_.frame_time.count()),
                                    &UnixInstanceReceiver::on_deadline, c.get());
        connections_.emplace(raw, std::move(c));
        return true;
    }

    // False when the connection is done with.
    bool read_from(Connection& c) {
        const int fd = c.fd.get();
        char buffer[4096];
        // One read per wake-up is enough, as the watch fires again while bytes are left.
        const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        }
        // Zero means the sender hung up before its frame was whole.
        if (n <= 0) {
            return false;
        }
        c.bytes.append(buffer, static_cast<std::size_t>(n));
        // A stream can be split anywhere, even inside the header.
        if (c.bytes.size() < kHeaderBytes) {
            return true;
        }
        std::uint32_t tag = 0;
        std::uint32_t length = 0;
        std::memcpy(&tag, c.bytes.data(), 4);
        std::memcpy(&length, c.bytes.data() + 4, 4);
        // The length is checked before it is used. For length 5 the frame has 13 bytes: at 12 it
        // waits for more, 13 are handed over, and 14 end the connection unheard.
        if (length > kMaxHandOverBytes || c.bytes.size() > kHeaderBytes + length) {
            return false;
        }
        if (c.bytes.size() < kHeaderBytes + length) {
            return true;
        }
        // The view points into c.bytes, which is freed once this returns false, so a receiver that
        // keeps the data must copy it. It must not destroy this object either: c and its owner are
        // used after the call.
        const bool accepted =
            receiver_(tag, std::string_view(c.bytes).substr(kHeaderBytes, length));
        if (accepted) {
            const char ack = 1;
            (void)::send(fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        // One frame per connection, whether it was accepted or not.
        return false;
    }

    UniqueFd listener_;
    fs::path path_;
    HandOverReceiver receiver_;
    HandOverLimits limits_;
    guint watch_ = 0;
    std::map<int, std::unique_ptr<Connection>> connections_;
};

// Whether a symbolic link as the last part of the path is looked through or refused.
enum class Links { follow, no_follow };

// Why PATH is not a folder of this user's that no one else may enter or change; nothing when
// it is one.
std::optional<std::string> not_private(const fs::path& path, Links links) {
    struct stat st {};
    const int rc = links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    // Seen only with no_follow, since stat reports what a link points to.
    if (S_ISLNK(st.st_mode)) {
        return std::string("a symbolic link");
    }
    if (!S_ISDIR(st.st_mode)) {
        return std::string("not a folder");
    }
    if (st.st_uid != ::geteuid()) {
        return fmt::format("owned by another user (uid {})", st.st_uid);
    }
    // One bit for group or others is enough to refuse: 0700 passes, 0750 and 0701 do not.
    if ((st.st_mode & 077) != 0) {
        return fmt::format("open to others (mode {:04o})", st.st_mode & 07777);
    }
    return std::nullopt;
}

// Why files cannot be made in the folder PATH; nothing when they can.
std::optional<std::string> not_writable(const fs::path& path) {
    // Making a file needs both write and search permission on the folder. AT_EACCESS asks for the
    // effective user, as the owner check does, and the call also notices a read-only file system,
    // which the mode does not show.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return std::string("not writable: ") + std::strerror(errno);
    }
    return std::nullopt;
}

// Whether an instance answers on the socket PATH.
bool listens(const fs::path& path) {
    // The trial connection closes at once; the receiver reads a hang-up without a frame and drops
    // it.
    int error = 0;
    return connect_to(path, &error).valid();
}

// A folder passed over for the gate may be someone else's doing: worth the user's notice.
void log_passed_over(const fs::path& path, std::string_view reason) {
    log::warn(log_target::instance, "runtime folder refused",
              {log::display("folder", path_text_lossy(path)), log::text("reason", reason)});
}

Result<UniqueFd, std::string> bind_listener(const fs::path& path) {
    auto addr = socket_address(path);
    if (!addr) {
        return fail("socket path too long: " + path_text_lossy(path));
    }
    // Two rounds at most: one may find a left-over file and remove it, the next binds in its
    // place.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd.valid()) {
            return fail(std::string("socket: ") + std::strerror(errno));
        }
        // bind makes the socket file and fails on an existing one even when nobody listens there,
        // hence the trial connect below.
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
            if (::listen(fd.get(), 16) != 0) {
                return fail(std::string("listen: ") + std::strerror(errno));
            }
            return fd;
        }
        if (errno != EADDRINUSE) {
            return fail(std::string("bind: ") + std::strerror(errno));
        }
        // Left by an instance that ended: nobody answers on it.
        int error = 0;
        // Only a refused connection marks the file as dead. Other failures, such as a missing
        // permission, leave it in place and are reported as another instance.
        if (connect_to(path, &error).valid() || error != ECONNREFUSED) {
            return fail(std::string("another instance listens on ") + path_text_lossy(path));
        }
        ::unlink(path.c_str());
    }
    return fail(std::string("could not replace ") + path_text_lossy(path));
}

}  // namespace

Result<fs::path, std::string> runtime_dir(const Environment& env, const fs::path& data_dir,
                                          std::string_view receiver,
                                          const std::optional<fs::path>& recorded,
                                          const fs::path& tmp) {
    // The folder must pass the privacy check before anything connects in it. A record left by an
    // instance that has ended finds no listener and is ignored.
    if (recorded && !not_private(*recorded, Links::follow) && listens(*recorded / receiver)) {
        return *recorded;
    }
    struct Candidate {
        fs::path path;
        Links links;
        bool ours;  // made by us where missing
    };
    std::vector<Candidate> candidates;
    if (auto dir = env.get("XDG_RUNTIME_DIR"); dir && !dir->empty()) {
        candidates.push_back({*dir, Links::follow, false});
    }
    // Other users can make entries in a shared TMP, so a link under this name is refused rather
    // than followed. For uid 1000 the folder is "marvolin-1000".
    candidates.push_back(
        {tmp / ("marvolin-" + std::to_string(::geteuid())), Links::no_follow, true});
    candidates.push_back({data_dir / "run", Links::no_follow, true});
    for (const auto& c : candidates) {
        // The result of mkdir is not looked at: an existing folder is the usual case, and a real
        // failure shows in the checks that follow.
        if (c.ours) {
            ::mkdir(c.path.c_str(), 0700);
        }
        auto refused = not_private(c.path, c.links);
        if (!refused) {
            refused = not_writable(c.path);
        }
        if (!refused) {
            return c.path;
        }
        log_passed_over(c.path, *refused);
    }
    return fail("no private folder for the single start: " + path_text_lossy(data_dir / "run"));
}

Result<void, std::string> record_runtime_dir(const fs::path& record, const fs::path& dir) {
    UniqueFd fd(::open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // The newline marks a whole record; recorded_runtime_dir refuses text that ends without one.
    const std::string text = dir.native() + "\n";
    if (!fd.valid() ||
        ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return fail(path_text_lossy(record) + ": " + std::strerror(errno));
    }
    return {};
}

std::optional<fs::path> recorded_runtime_dir(const fs::path& record) {
    UniqueFd fd(::open(record.c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[4096];
    const auto n = fd.valid() ? ::read(fd.get(), buffer, sizeof(buffer)) : -1;
    // The length is tested first, so a failed or empty read does not index the buffer. "/run/x"
    // and its newline make 7 bytes and give back the 6 of the path.
    if (n <= 1 || buffer[n - 1] != '\n' || buffer[0] != '/') {
        return std::nullopt;
    }
    return fs::path(std::string(buffer, static_cast<std::size_t>(n - 1)));
}

std::unique_ptr<SingleStart> make_single_start(fs::path dir) {
    return std::make_unique<UnixSingleStart>(std::move(dir));
}

Result<std::unique_ptr<InstanceReceiver>, std::string> listen_for_hand_overs(
    const fs::path& dir, std::string_view name, HandOverReceiver receiver, HandOverLimits limits) {
    // Once bind_listener returns, senders can connect; they wait in the socket's queue until the
    // main loop runs on_accept.
    const fs::path path = dir / name;
    auto listener = bind_listener(path);
    if (!listener) {
        return fail(listener.error());
    }
    return std::unique_ptr<InstanceReceiver>(std::make_unique<UnixInstanceReceiver>(
        std::move(*listener), path, std::move(receiver), limits));
}

}  // namespace marvolin::desktop::platform::linux_os
