#include "platform/linux/linux_platform.hpp"

#include <glib.h>
#include <unistd.h>

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace marvolin::desktop::platform::linux_os {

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
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(buffer);
        }
        // Possibly cut off: try again with more room.
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

bool names_no_language(std::string_view locale) {
    auto base = locale.substr(0, locale.find_first_of(".@"));
    return base == "C" || base == "POSIX";
}

}  // namespace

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

void free_job(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void GlibMainThreadPoster::post(std::function<void()> job) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_job,
                               new std::function<void()>(std::move(job)), free_job);
}

boost::asio::awaitable<void> AsioSleeper::sleep_for(std::chrono::nanoseconds d) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

const Clock& AsioSleeper::clock() const {
    return *system_clock();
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
        .sleeper = std::make_shared<AsioSleeper>(),
    };
}

}  // namespace marvolin::desktop::platform::linux_os
