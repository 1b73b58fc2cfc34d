/*
 * Publishes DNS-SD service records through an embedded Avahi server driven by one poll loop on its
 * own thread. Public calls queue a job under a mutex and signal an eventfd; the poll loop wakes,
 * takes the whole queue and runs it, and promises carry the answers back. Each published record is
 * an Avahi entry group kept under its full name, so that name links registration, replacement and
 * withdrawal. The server is set up either for explicit or for automatic addresses and is reopened
 * when a record needs the other kind. Shutdown queues a last job, lets a timer end the loop and
 * then joins the thread.
 */
#include "platform/mdns_responder.hpp"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/publish.h>

#include "support/log.hpp"
#include "support/log_targets.hpp"

namespace marvolin {

namespace {

// Goodbye packets leave through a timer of the responder that is due at once; reporting an
// unregistration this much later lets them go out first.
constexpr unsigned kGoodbyeGraceMs = 50;
// Shutdown keeps the sockets open this long for the goodbyes of records withdrawn with it.
constexpr unsigned kShutdownGraceMs = 200;
// A TXT string is preceded by a single length byte, which caps it at 255.
constexpr std::size_t kMaxTxtEntryBytes = 255;

MdnsError avahi_error(std::string_view what, int code) {
    return MdnsError{std::string(what) + ": " + avahi_strerror(code)};
}

log::Level log_level(AvahiLogLevel level) {
    switch (level) {
        case AVAHI_LOG_ERROR:
            return log::Level::error;
        case AVAHI_LOG_WARN:
            return log::Level::warn;
        case AVAHI_LOG_NOTICE:
        case AVAHI_LOG_INFO:
            return log::Level::info;
        default:
            return log::Level::debug;
    }
}

void route_avahi_log(AvahiLogLevel level, const char* text) {
    log::write(log_level(level), log::target::dns_sd_library, text ? text : "");
}

// Makes "Living.Room" into "Living\.Room", so that the dot is not read as a label boundary. Only
// the full name uses this form; Avahi is given the plain instance name.
std::string escape_instance_label(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '.' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

std::string without_final_dot(std::string_view name) {
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    return std::string(name);
}

Result<void, MdnsError> check_txt_entry(const MdnsTxtEntry& entry) {
    if (entry.key.empty()) {
        return fail(MdnsError{"TXT key is empty"});
    }
    for (char c : entry.key) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || c == '=') {
            return fail(
                MdnsError{"TXT key \"" + entry.key + "\" is not printable ASCII without \"=\""});
        }
    }
    // The 1 is for the "=" between key and value: a 5-byte key leaves room for 249 bytes of value.
    if (entry.key.size() + 1 + entry.value.size() > kMaxTxtEntryBytes) {
        return fail(MdnsError{"TXT entry \"" + entry.key + "\" is longer than 255 bytes"});
    }
    return {};
}

// "_x._tcp.local." as Avahi wants it: "_x._tcp" and "local".
std::pair<std::string, std::string> split_service_type(std::string_view type) {
    // With "_x._tcp.local." the plain form has dots at 2 and 7, giving "_x._tcp" and "local". A
    // type with fewer than two dots is kept whole and gets the domain "local".
    const std::string plain = without_final_dot(type);
    const auto first = plain.find('.');
    const auto second = first == std::string::npos ? first : plain.find('.', first + 1);
    if (second == std::string::npos) {
        return {plain, "local"};
    }
    return {plain.substr(0, second), plain.substr(second + 1)};
}

}  // namespace

// Stops at the first TXT entry that fails its check, before any record is built. The full name
// formed here is the key under which the record is later replaced or withdrawn, so unregister()
// must be given exactly this string.
Result<MdnsServiceRecord, MdnsError> make_service_record(
    std::string_view service_type, std::string_view instance_name, std::string_view host_name,
    std::span<const boost::asio::ip::address_v4> addresses, std::uint16_t port,
    std::span<const MdnsTxtEntry> txt) {
    for (const auto& entry : txt) {
        if (auto ok = check_txt_entry(entry); !ok) {
            return fail(ok.error());
        }
    }
    MdnsServiceRecord record;
    record.service_type = service_type;
    record.instance_name = instance_name;
    record.full_name = escape_instance_label(instance_name) + "." + std::string(service_type);
    record.host_name = host_name;
    record.port = port;
    record.addresses.assign(addresses.begin(), addresses.end());
    record.txt.assign(txt.begin(), txt.end());
    return record;
}

// Everything below runs on the responder's thread, except post(), which any thread may call.
struct MdnsResponder::Loop {
    AvahiSimplePoll* poll = nullptr;
    int wake_fd = -1;
    AvahiWatch* wake_watch = nullptr;
    AvahiServer* server = nullptr;
    // How the current server was opened; publish() compares each record with this and the label
    // below to decide whether the server can be kept.
    bool server_automatic = false;
    // The label that was asked for. It is not updated when a collision makes the server take
    // another name, so the same request does not reopen the server.
    std::string server_host_label;
    std::map<std::string, AvahiSEntryGroup*> groups;  // by full name
    // Withdrawals waiting for their grace timer, each promise under the timer that will fulfil it.
    std::map<AvahiTimeout*, std::promise<void>> reports;
    std::thread thread;

    std::mutex mutex;
    std::vector<std::function<void()>> jobs;  // guarded by mutex
    bool closed = false;                      // guarded by mutex

    // The wake-up descriptor outlives release(): a thread posting the last job may still be
    // writing to it while the responder's thread finishes.
    ~Loop() {
        release();
        if (wake_fd >= 0) {
            ::close(wake_fd);
        }
    }

    const AvahiPoll* api() const { return avahi_simple_poll_get(poll); }

    // Returns false, without keeping the job, once the queue is closed. The last job is added and
    // the queue closed under one lock, so nothing can be queued behind a shutdown.
    bool post(std::function<void()> job, bool last = false) {
        {
            std::lock_guard lock(mutex);
            if (closed) {
                return false;
            }
            jobs.push_back(std::move(job));
            closed = last;
        }
        // The eventfd counter adds up, so several posts before the thread wakes may lead to one
        // wake-up that handles them all.
        eventfd_write(wake_fd, 1);
        return true;
    }

    static void on_wake(AvahiWatch*, int fd, AvahiWatchEvent, void* userdata) {
        auto* loop = static_cast<Loop*>(userdata);
        eventfd_t ignored = 0;
        // The counter is cleared before the queue is taken. A job added after the swap then
        // signals again and causes another wake-up; in the reverse order its signal could be
        // swallowed and the job left waiting.
        eventfd_read(fd, &ignored);
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(loop->mutex);
            // Swapping keeps the lock short: jobs run without it, so other threads can go on
            // posting meanwhile.
            batch.swap(loop->jobs);
        }
        for (auto& job : batch) {
            // An exception must not travel back through Avahi's C code, which called this
            // function, and one failing job should not stop the rest of the batch.
            try {
                job();
            } catch (const std::exception& e) {
                log::warn(log::target::mdns, "responder job failed",
                          {log::display("error", e.what())});
            }
        }
    }

    static void on_server_state(AvahiServer* s, AvahiServerState state, void*) {
        // Another host already uses our host name: take the next free one, as the name is
        // ours to choose.
        if (state == AVAHI_SERVER_COLLISION) {
            // Avahi derives the name by adding or raising a number, for example "host" to
            // "host-2". The string is allocated by Avahi and has to go back through avahi_free.
            char* alternative = avahi_alternative_host_name(avahi_server_get_host_name(s));
            avahi_server_set_host_name(s, alternative);
            avahi_free(alternative);
        }
    }

    // Only logs. The group stays in the map until it is replaced, withdrawn or closed with the
    // server.
    static void on_group_state(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState state, void*) {
        if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
            log::warn(log::target::mdns, "mDNS record withdrawn by the responder",
                      {log::text("reason", state == AVAHI_ENTRY_GROUP_COLLISION ? "name conflict"
                                                                                : "failure")});
        }
    }

    static void on_report_due(AvahiTimeout* timeout, void* userdata) {
        auto* loop = static_cast<Loop*>(userdata);
        if (auto it = loop->reports.find(timeout); it != loop->reports.end()) {
            it->second.set_value();
            loop->reports.erase(it);
        }
        loop->api()->timeout_free(timeout);
    }

    // Quitting makes the next poll iteration return nonzero, which ends the loop in run().
    static void on_shutdown_due(AvahiTimeout* timeout, void* userdata) {
        auto* loop = static_cast<Loop*>(userdata);
        loop->api()->timeout_free(timeout);
        avahi_simple_poll_quit(loop->poll);
    }

    // Overwrites the server pointer, so an earlier server must be closed first. The members change
    // only on success; after a failure the server is still null.
    Result<void, MdnsError> open_server(bool automatic, const std::string& host_label) {
        AvahiServerConfig config;
        avahi_server_config_init(&config);
        // avahi_server_config_free releases these strings with Avahi's allocator, so they have to
        // be Avahi copies and not pointers into a std::string.
        config.host_name = avahi_strdup(host_label.c_str());
        config.domain_name = avahi_strdup("local");
        config.use_ipv4 = 1;
        config.use_ipv6 = 0;
        config.publish_hinfo = 0;
        // Only with automatic addressing does the responder publish the host's own addresses
        // (under our host label); otherwise we publish the chosen ones ourselves.
        config.publish_addresses = automatic ? 1 : 0;
        config.publish_workstation = 0;
        config.publish_domain = 0;
        config.publish_a_on_ipv6 = 0;
        config.publish_aaaa_on_ipv4 = 0;
        config.enable_reflector = 0;
        config.enable_wide_area = 0;
        config.n_wide_area_servers = 0;
        config.add_service_cookie = 0;
        // A system responder may own port 5353 as well; share it rather than fail.
        config.disallow_other_stacks = 0;
        int error = 0;
        AvahiServer* opened = avahi_server_new(api(), &config, on_server_state, this, &error);
        avahi_server_config_free(&config);
        if (opened == nullptr) {
            return fail(avahi_error("cannot start the mDNS responder", error));
        }
        server = opened;
        server_automatic = automatic;
        server_host_label = host_label;
        return {};
    }

    // Groups belong to the server and must be freed while it still exists. The map is left empty,
    // so no name refers to a group of a server that is gone.
    void close_server() {
        for (auto& [name, group] : groups) {
            avahi_s_entry_group_free(group);
        }
        groups.clear();
        if (server != nullptr) {
            avahi_server_free(server);
            server = nullptr;
        }
    }

    void drop_group(const std::string& full_name) {
        if (auto it = groups.find(full_name); it != groups.end()) {
            avahi_s_entry_group_free(it->second);
            groups.erase(it);
        }
    }

    // Registers or replaces one record. A group enters the map only after it has been filled and
    // committed, so the map never holds one that Avahi refused.
    Result<void, MdnsError> publish(const MdnsServiceRecord& record) {
        const std::string host = without_final_dot(record.host_name);
        // "pc.local." becomes the host "pc.local" and the label "pc"; a name without a dot is its
        // own label.
        const std::string label = host.substr(0, host.find('.'));
        // Switching to or from automatic addressing needs a responder configured for it.
        if (record.automatic_addresses() != server_automatic ||
            (server_automatic && label != server_host_label)) {
            close_server();
            if (auto opened = open_server(record.automatic_addresses(), label); !opened) {
                return opened;
            }
        }
        // The pointer is null if an earlier reopening failed and this record did not call for
        // another attempt.
        if (server == nullptr) {
            return fail(MdnsError{"the mDNS responder is not running"});
        }
        // The old record of this name has to go first: it would clash with the new one, and
        // emplace below would keep the old pointer in the map.
        drop_group(record.full_name);
        AvahiSEntryGroup* group = avahi_s_entry_group_new(server, on_group_state, this);
        if (group == nullptr) {
            return fail(avahi_error("cannot register the mDNS record", avahi_server_errno(server)));
        }
        if (int error = fill_group(group, record, host); error != AVAHI_OK) {
            avahi_s_entry_group_free(group);
            return fail(avahi_error("cannot register the mDNS record", error));
        }
        groups.emplace(record.full_name, group);
        return {};
    }

    // Adds the addresses, then the service that refers to them, and commits last; nothing is
    // announced before the commit. On an error the caller frees the partly filled group.
    int fill_group(AvahiSEntryGroup* group, const MdnsServiceRecord& record,
                   const std::string& host) {
        for (const auto& address : record.addresses) {
            AvahiAddress a{};
            a.proto = AVAHI_PROTO_INET;
            a.data.ipv4.address = htonl(address.to_uint());
            // No reverse PTR: the address may well be published by the host's own responder.
            if (int error =
                    avahi_server_add_address(server, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                             AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &a);
                error != AVAHI_OK) {
                return error;
            }
        }
        AvahiStringList* txt = nullptr;
        // Each pair is put at the front of the list, so walking backwards restores the record's
        // order: for a, b the list is first b, then a, b.
        for (auto it = record.txt.rbegin(); it != record.txt.rend(); ++it) {
            txt = avahi_string_list_add_pair(txt, it->key.c_str(), it->value.c_str());
        }
        const auto [type, domain] = split_service_type(record.service_type);
        int error = avahi_server_add_service_strlst(
            server, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AVAHI_PUBLISH_NO_COOKIE,
            record.instance_name.c_str(), type.c_str(), domain.c_str(),
            record.automatic_addresses() ? nullptr : host.c_str(), record.port, txt);
        // Avahi has made its own copy by now, and freeing before the error check covers both
        // outcomes.
        avahi_string_list_free(txt);
        if (error != AVAHI_OK) {
            return error;
        }
        return avahi_s_entry_group_commit(group);
    }

    // Freeing the group queues its goodbyes, and the promise moves into the map until the timer
    // fires. Whether the name was known has to be read before the group is dropped.
    void withdraw(const std::string& full_name, std::promise<void> done) {
        const bool known = groups.contains(full_name);
        drop_group(full_name);
        if (!known) {
            done.set_value();
            return;
        }
        timeval due{};
        avahi_elapse_time(&due, kGoodbyeGraceMs, 0);
        AvahiTimeout* timeout = api()->timeout_new(api(), &due, on_report_due, this);
        // Without a timer nothing would ever fulfil the promise, so it is fulfilled at once,
        // without the grace period.
        if (timeout == nullptr) {
            done.set_value();
            return;
        }
        reports.emplace(timeout, std::move(done));
    }

    // Frees the groups but not the server, whose sockets are still needed to send the goodbyes. If
    // the timer cannot be created, the loop ends without waiting.
    void begin_shutdown() {
        for (auto& [name, group] : groups) {
            avahi_s_entry_group_free(group);
        }
        groups.clear();
        timeval due{};
        avahi_elapse_time(&due, kShutdownGraceMs, 0);
        if (api()->timeout_new(api(), &due, on_shutdown_due, this) == nullptr) {
            avahi_simple_poll_quit(poll);
        }
    }

    void run() {
        // A timeout of -1 sleeps until there is an event. Zero means carry on; a quit request or a
        // poll error gives another value and ends the loop.
        while (avahi_simple_poll_iterate(poll, -1) == 0) {
        }
        std::vector<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex);
            // Needed when the loop ends through a poll error rather than shutdown(): later posts
            // are then refused instead of piling up unread.
            closed = true;
            dropped.swap(jobs);
        }
        dropped.clear();  // breaks the promises of jobs that never ran
        release();
    }

    // Frees every Avahi object; idempotent.
    void release() {
        // The order matters: the server and the watch are registered with the poll object, so it
        // is freed last. Nulling each pointer is what allows the second call from the destructor.
        close_server();
        reports.clear();
        if (wake_watch != nullptr) {
            api()->watch_free(wake_watch);
            wake_watch = nullptr;
        }
        if (poll != nullptr) {
            avahi_simple_poll_free(poll);
            poll = nullptr;
        }
    }
};

MdnsResponder::MdnsResponder(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}

void route_responder_log() {
    // Avahi's log function is one setting for the whole process, so it is installed once however
    // many responders start.
    static std::once_flag once;
    std::call_once(once, [] { avahi_set_log_function(route_avahi_log); });
}

// On each early return the last shared pointer goes away, and the Loop destructor frees whatever
// has been opened so far.
Result<std::unique_ptr<MdnsResponder>, MdnsError> MdnsResponder::start() {
    route_responder_log();
    auto loop = std::make_shared<Loop>();
    loop->poll = avahi_simple_poll_new();
    if (loop->poll == nullptr) {
        return fail(MdnsError{"cannot start the mDNS responder: out of memory"});
    }
    // Non-blocking, so that a read without a pending signal cannot stall the poll loop;
    // close-on-exec keeps the descriptor out of programs this process starts.
    loop->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop->wake_fd < 0) {
        return fail(
            MdnsError{"cannot start the mDNS responder: " + IoError::from_errno(errno).text()});
    }
    loop->wake_watch = loop->api()->watch_new(loop->api(), loop->wake_fd, AVAHI_WATCH_IN,
                                              Loop::on_wake, loop.get());
    if (loop->wake_watch == nullptr) {
        return fail(MdnsError{"cannot start the mDNS responder: out of memory"});
    }
    // Opened here, before the thread exists, so that a failure is reported to the caller; the
    // host label only matters once automatic addressing is asked for.
    if (auto opened = loop->open_server(false, "kolvanta"); !opened) {
        return fail(opened.error());
    }
    try {
        // The thread holds its own shared pointer, so the Loop outlives run() and the raw pointers
        // given to Avahi and to the jobs stay valid.
        loop->thread = std::thread([loop] { loop->run(); });
    } catch (const std::system_error& e) {
        return fail(MdnsError{std::string("cannot start the mDNS responder: ") + e.what()});
    }
    return std::unique_ptr<MdnsResponder>(new MdnsResponder(std::move(loop)));
}

MdnsResponder::~MdnsResponder() {
    shutdown();
}

Result<void, MdnsError> MdnsResponder::register_record(const MdnsServiceRecord& record) {
    // The job owns the promise: should the responder's thread end before running it, the
    // promise is dropped and the wait below ends with a broken promise rather than hanging.
    auto answer = std::make_shared<std::promise<Result<void, MdnsError>>>();
    auto outcome = answer->get_future();
    Loop* loop = loop_.get();
    const bool posted = loop != nullptr && loop->post([loop, record, answer] {
        answer->set_value(loop->publish(record));
    });
    if (!posted) {
        return fail(MdnsError{"the mDNS responder is not running"});
    }
    try {
        return outcome.get();
    } catch (const std::future_error&) {
        return fail(MdnsError{"the mDNS responder is not running"});
    }
}

std::future<void> MdnsResponder::unregister(std::string_view full_name) {
    auto done = std::make_shared<std::promise<void>>();
    auto outcome = done->get_future();
    Loop* loop = loop_.get();
    // The name is copied because the caller's view may be gone when the job runs.
    if (loop == nullptr || !loop->post([loop, name = std::string(full_name), done] {
            loop->withdraw(name, std::move(*done));
        })) {
        // A refused job never ran, so its promise is still here and unfulfilled, and the caller
        // gets a future that is ready.
        done->set_value();
    }
    return outcome;
}

// A second call finds no loop and returns, which lets the destructor follow an explicit shutdown.
// loop_ is read and reset without a lock, so other calls on this object must not overlap with this
// one.
void MdnsResponder::shutdown() {
    if (!loop_) {
        return;
    }
    Loop* loop = loop_.get();
    // A refusal can be ignored: it means the loop has already ended, and the join below still
    // collects the thread.
    loop->post([loop] { loop->begin_shutdown(); }, true);
    // Joined, not detached: the thread logs until its last goodbye, and the process's log sink
    // must still exist then. The wait is the shutdown grace at most.
    if (loop->thread.joinable()) {
        loop->thread.join();
    }
    loop_.reset();
}

}  // namespace marvolin
