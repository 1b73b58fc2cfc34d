// Maintenance the desktop shell triggers on a running service, each as a blocking-pool job
// while the server keeps serving: the missing-file check, the re-sort run and the
// writability watchdog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "storage/resort.hpp"

namespace marvolin::service {

struct CoreState;

struct MissingReport {
    std::uint64_t missing = 0;
    std::uint64_t forgotten = 0;
    std::uint64_t unreachable = 0;

    // "MissingReport { missing: 1, forgotten: 0, unreachable: 0 }"
    std::string debug_text() const;

    friend bool operator==(const MissingReport&, const MissingReport&) = default;
};

// Finds index entries of paired phones whose file is gone; with FORGET, drops them from the
// index so that the phone sends them again. Files on a volume that is not there are counted
// unreachable and never forgotten.
MissingReport missing_files_task(CoreState& state, bool forget);

// Moves the files of every device index into the folders of the current layout and writes
// the new paths back into the current indexes. PROGRESS gets (done, total), done never above
// total.
storage::ResortReport resort_task(
    CoreState& state, const std::function<void(std::uint64_t, std::uint64_t)>& progress);

// While the status shows an error, checks whether the target folder can be written again and
// then clears the error. True when it cleared it.
bool writability_watchdog(CoreState& state);

}  // namespace marvolin::service
