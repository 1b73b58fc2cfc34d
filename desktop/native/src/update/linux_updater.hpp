// The updater component as the Linux program uses it: downloads over libcurl with the system's
// trusted roots, installs into the program's data home and execs the new version.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/environment.hpp"
#include "update/updater.hpp"

namespace marvolin::desktop::update {

// The User-Agent of every feed and package request.
std::string updater_user_agent();

// Fails when the environment names no data home to install into. BEFORE_EXEC runs just before
// the new version replaces the process (the log's flush).
Result<std::shared_ptr<UpdaterComponent>, std::string> make_linux_updater_component(
    const platform::Environment& env, std::function<void()> before_exec = {});

}  // namespace marvolin::desktop::update
