/*
 * Implements the program's platform interfaces with Linux system calls, pthreads and GLib.
 * make_platform creates the objects and hands them out together; the environment is shared, as the
 * language lookup reads its variables through it. Work passes to other threads in two ways: a job
 * posted to the main thread is queued and the caller goes on, while a job given to the thread
 * runner has ended before the caller continues. GLib's own log records reach the program's log
 * once forward_into_log has been called.
 */
#include "platform/linux/linux_platform.hpp"

#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "log_targets.hpp"
#include "support/log.hpp"
#include "support/unique_fd.hpp"

namespace marvolin::desktop::platform::linux_os {

// A variable set to nothing gives an empty string, an unset one no value. The result is a copy, so
// later changes to the environment do not touch it.
std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

Result<std::filesystem::path> ProcExecutablePath::executable_path() const {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return fail(IoError::from_errno(errno));
        }
        // readlink adds no terminator and does not report a cut, so a full buffer counts as one. A
        // path of 255 bytes is taken at once; one of 256 fills the buffer and is read again with
        // 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(buffer);
        }
        // Possibly cut off: try again with more room.
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// Compares without the encoding and modifier: "C.UTF-8" becomes "C" and matches, "de_DE.UTF-8"
// becomes "de_DE" and does not.
bool names_no_language(std::string_view locale) {
    auto base = locale.substr(0, locale.find_first_of(".@"));
    return base == "C" || base == "POSIX";
}

}  // namespace

// LANGUAGE comes first, as a list in order of preference: "de:C:en" gives de and en. Entries are
// passed on as written, with any encoding still attached.
std::vector<std::string> LocaleLanguages::preferred_ui_languages() const {
    std::vector<std::string> out;
    if (auto list = env_->get("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            auto entry = rest.substr(0, colon);
            if (!entry.empty() && !names_no_language(entry)) {
                out.emplace_back(entry);
            }
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
        // A LANGUAGE that is empty or names only C or POSIX falls through to the locale variables.
        if (!out.empty()) {
            return out;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env_->get(name);
        if (value && !value->empty()) {
            if (!names_no_language(*value)) {
                out.push_back(*value);
            }
            // The first variable that is not empty decides, even when it names no language:
            // LC_ALL=C with LANG=de_DE gives an empty list.
            break;
        }
    }
    return out;
}

namespace {

gboolean run_job(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// GLib calls this when it destroys the source, so the job is freed whether or not it ran.
void free_job(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void GlibMainThreadPoster::post(std::function<void()> job) {
    // On the heap because post returns before the job runs; the source owns it from here.
    auto* data = new std::function<void()>(std::move(job));
    GMainContext* context = g_main_context_default();
    // Always through the main loop, also from the main thread: a job runs after those posted
    // before it (invoke would run it right here on the main thread, or on another thread
    // whenever the main thread does not hold the context at that moment).
    GSource* source = g_idle_source_new();
    // An idle source starts with a lower priority, at which busier sources could hold the job
    // back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_job, data, free_job);
    g_source_attach(source, context);
    // The context has its own reference since the attach.
    g_source_unref(source);
}

namespace {

class LinuxAppendFile final : public AppendFile {
public:
    explicit LinuxAppendFile(UniqueFd fd) : fd_(std::move(fd)) {}
    Result<void> append(std::string_view bytes) override { return write_all(fd_.get(), bytes); }

private:
    UniqueFd fd_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> AppendFileOpenerImpl::open_append(
    const std::filesystem::path& path) const {
    // O_APPEND puts each write at the current end of the file, also when another process has
    // written meanwhile. O_CLOEXEC keeps the descriptor out of programs started later. The mode
    // counts only when the file is created, and the umask narrows it.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        return fail(IoError::from_errno(errno));
    }
    return std::make_unique<LinuxAppendFile>(std::move(fd));
}

namespace {

// Flags may combine several bits, so the most severe is tested first. Debug records and levels of
// a library's own end as debug.
log::Level level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        return log::Level::error;
    }
    if (flags & G_LOG_LEVEL_WARNING) {
        return log::Level::warn;
    }
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        return log::Level::info;
    }
    return log::Level::debug;
}

std::string_view field_text(const GLogField& field) {
    const char* value = static_cast<const char*>(field.value);
    if (value == nullptr) {
        return {};
    }
    // A negative length marks a null-terminated string; otherwise the value need not have a
    // terminator.
    return field.length < 0 ? std::string_view(value)
                            : std::string_view(value, static_cast<std::size_t>(field.length));
}

// Records without a GLIB_DOMAIN go under the default target. The views point into GLib's fields,
// so the record is written before returning.
GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize n,
                                   gpointer) {
    std::string_view message;
    std::string_view domain = log_target::glib_library;
    for (gsize i = 0; i < n; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
            message = field_text(fields[i]);
        } else if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value != nullptr) {
            domain = field_text(fields[i]);
        }
    }
    log::write(level_of(flags), domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void GlibLogForwarder::forward_into_log() {
    // GLib accepts its writer only once per process.
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(write_glib_record, nullptr, nullptr); });
}

namespace {

// Lives on the stack of run_and_wait; the join there keeps it valid for as long as the thread uses
// it.
struct ThreadStart {
    std::string name;
    std::function<void()> job;
};

void* thread_main(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    ::pthread_setname_np(::pthread_self(), start->name.c_str());
    start->job();
    return nullptr;
}

}  // namespace

Result<void, ThreadError> PthreadRunner::run_and_wait(std::string_view name,
                                                      std::size_t stack_bytes,
                                                      std::function<void()> job) {
    // Linux allows 15 bytes and a terminator for a thread name and refuses a longer one:
    // "notification-worker" becomes "notification-wo".
    ThreadStart start{std::string(name.substr(0, 15)), std::move(job)};
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    // Fails for a size below the system's minimum; then no thread starts and the job does not run.
    int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (rc == 0) {
        rc = ::pthread_create(&thread, &attr, thread_main, &start);
    }
    ::pthread_attr_destroy(&attr);
    // The pthread calls return their error code instead of setting errno.
    if (rc != 0) {
        return fail(ThreadError{IoError::from_errno(rc).text()});
    }
    ::pthread_join(thread, nullptr);
    return {};
}

Platform make_platform() {
    auto env = std::make_shared<ProcessEnvironment>();
    return Platform{
        .environment = env,
        .executable = std::make_shared<ProcExecutablePath>(),
        .package = std::make_shared<NoPackageIdentity>(),
        .languages = std::make_shared<LocaleLanguages>(env),
        .main_thread = std::make_shared<GlibMainThreadPoster>(),
        .clock = system_clock(),
        .sleeper = system_sleeper(),
        .files = std::make_shared<AppendFileOpenerImpl>(),
        .library_logs = std::make_shared<GlibLogForwarder>(),
        .threads = std::make_shared<PthreadRunner>(),
    };
}

}  // namespace marvolin::desktop::platform::linux_os
