// Runs a second copy of this program for the firewall helper run and waits for it. Where the
// system elevates a whole process, the copy runs with administrator rights; where rights are
// granted per change (Linux: polkit behind firewalld), it runs as the user and asks for them
// itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

struct ElevatedExit {
    enum class Kind {
        exited,     // the copy ended with `code`
        cancelled,  // the user did not grant the rights to start it
        timed_out,  // still running at the limit; it is left running
    };
    Kind kind = Kind::exited;
    std::uint32_t code = 0;
};

struct ElevatedStartError {
    enum class Kind {
        failed,     // `text` says why
        no_handle,  // started, but nothing to wait on came back
    };
    Kind kind = Kind::failed;
    std::string text;
};

class ElevatedRunner {
public:
    virtual ~ElevatedRunner() = default;
    // Starts this program as EXE with ARGS and waits at most LIMIT for it.
    virtual Result<ElevatedExit, ElevatedStartError> run_elevated(
        std::string_view exe, std::span<const std::string> args,
        std::chrono::milliseconds limit) const = 0;
};

}  // namespace marvolin::desktop::platform
