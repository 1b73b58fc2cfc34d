// The platform layer of the real program on Linux.
#pragma once

#include <memory>

#include "platform/platform.hpp"

namespace marvolin::desktop::platform::linux_os {

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override;
};

// readlink("/proc/self/exe").
class ProcExecutablePath final : public ExecutablePath {
public:
    Result<std::filesystem::path> executable_path() const override;
};

// No package identity exists on Linux: the program always updates itself.
class NoPackageIdentity final : public PackageIdentity {
public:
    bool is_packaged() const override { return false; }
};

// LANGUAGE (its non-empty entries in order), else the first set of LC_ALL, LC_MESSAGES, LANG;
// the "C" and "POSIX" locales name no language.
class LocaleLanguages final : public PreferredLanguages {
public:
    explicit LocaleLanguages(std::shared_ptr<const Environment> env) : env_(std::move(env)) {}
    std::vector<std::string> preferred_ui_languages() const override;

private:
    std::shared_ptr<const Environment> env_;
};

// Jobs run on the thread that runs the main loop of GLib's default context; a job posted from
// that thread while it runs the loop runs at once.
class GlibMainThreadPoster final : public MainThreadPoster {
public:
    void post(std::function<void()> job) override;
};

// open(2) with O_APPEND: every line is one write(2) at the file's end.
class AppendFileOpenerImpl final : public AppendFileOpener {
public:
    Result<std::unique_ptr<AppendFile>> open_append(
        const std::filesystem::path& path) const override;
};

// GLib's structured log writer, so GLib, GTK and WebKit messages enter our log.
class GlibLogForwarder final : public LibraryLogs {
public:
    void forward_into_log() override;
};

class PthreadRunner final : public ThreadRunner {
public:
    Result<void, ThreadError> run_and_wait(std::string_view name, std::size_t stack_bytes,
                                           std::function<void()> job) override;
};

Platform make_platform();

}  // namespace marvolin::desktop::platform::linux_os
