// Runs a program found by name through the search path and collects its output.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

struct ProcessOutput {
    int exit_code = 0;  // 128 + the signal's number when a signal ended it
    std::string out;    // standard output's bytes
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts PROGRAM with ARGS, no standard input and no window, and waits for it to end, with
    // no time limit. An error when it cannot be started.
    virtual Result<ProcessOutput> run(std::string_view program,
                                      std::span<const std::string> args) const = 0;
};

}  // namespace marvolin::desktop::platform
