// The store a packaged copy updates through, and the system's restart registration. Neither
// exists on Linux (the program is not packaged there), so only fakes implement them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

// A failed system call: its result code and the system's message for it (may be empty).
struct SystemCallError {
    std::uint32_t code = 0;
    std::string message;

    // "message (0x80070005)", or "0x80070005" when the system has no message.
    [[nodiscard]] std::string text() const;
    friend bool operator==(const SystemCallError&, const SystemCallError&) = default;
};

// One session with the store; it keeps the list of updates it last found.
class StoreContext {
public:
    virtual ~StoreContext() = default;
    // Looks for updates of the program's package and its optional packages; returns how many.
    virtual Result<std::size_t, SystemCallError> find_package_updates() = 0;
    virtual Result<bool, SystemCallError> can_silently_download_updates() = 0;
    // Downloads and installs the found updates without asking; the overall state's value.
    virtual Result<std::uint32_t, SystemCallError> silently_download_and_install_updates() = 0;
};

class Store {
public:
    virtual ~Store() = default;
    virtual Result<std::unique_ptr<StoreContext>, SystemCallError> default_context() = 0;
};

// Has the system start the program again, with COMMAND_LINE, after an update or a crash.
class RestartRegistration {
public:
    virtual ~RestartRegistration() = default;
    virtual Result<void, SystemCallError> register_restart(std::string_view command_line) = 0;
};

}  // namespace marvolin::desktop::platform
