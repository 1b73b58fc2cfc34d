// Moving stored files into the folders of the current layout after the layout changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "index.hpp"
#include "storage/placement.hpp"

namespace marvolin::storage {

struct ResortReport {
    std::uint64_t moved = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t missing = 0;
    std::uint64_t elsewhere = 0;
    std::uint64_t errors = 0;

    ResortReport& operator+=(const ResortReport& other);
    // "ResortReport { moved: 1, unchanged: 0, missing: 0, elsewhere: 0, errors: 0 }"
    std::string debug_text() const;

    friend bool operator==(const ResortReport&, const ResortReport&) = default;
};

// Re-files the stored files of one device index under STORAGE's layout, rewriting the stored
// path of every entry it moves, then removes the folders the moves left empty. PROGRESS is
// called once per entry, before the entry is looked at. Runs on the blocking pool.
ResortReport resort_files(const Storage& storage, std::vector<IndexEntry>& entries,
                          const std::function<void()>& progress);

}  // namespace marvolin::storage
