// The desktop program's narrow view of the operating system: one handle per concern, made by
// linux/ for the real program and by fake/ for tests.
#pragma once

#include <memory>

#include "platform/append_file.hpp"
#include "platform/environment.hpp"
#include "platform/executable_path.hpp"
#include "platform/library_logs.hpp"
#include "platform/main_thread.hpp"
#include "platform/package_identity.hpp"
#include "platform/preferred_languages.hpp"
#include "platform/sleeper.hpp"
#include "platform/worker_thread.hpp"
#include "support/clock.hpp"

namespace marvolin::desktop::platform {

struct Platform {
    std::shared_ptr<const Environment> environment;
    std::shared_ptr<const ExecutablePath> executable;
    std::shared_ptr<const PackageIdentity> package;
    std::shared_ptr<const PreferredLanguages> languages;
    std::shared_ptr<MainThreadPoster> main_thread;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<Sleeper> sleeper;  // sleeps on `clock`
    std::shared_ptr<const AppendFileOpener> files;
    std::shared_ptr<LibraryLogs> library_logs;
    std::shared_ptr<ThreadRunner> threads;
};

}  // namespace marvolin::desktop::platform
