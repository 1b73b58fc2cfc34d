// Puts a verified program in place and hands the process over to it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    // Installs PROGRAM as VERSION (a checked semantic version) and starts it in place of this
    // process. Returns only when the hand-over did not happen: its error, or success from a
    // stand-in that does not replace the process.
    virtual Result<void, std::string> install(std::string_view version,
                                              std::string_view program) = 0;
};

// Replaces the running process by EXECUTABLE, started without arguments.
class ProcessReplacer {
public:
    virtual ~ProcessReplacer() = default;
    virtual Result<void, std::string> replace_process(const std::filesystem::path& executable) = 0;
};

}  // namespace marvolin::desktop::platform
