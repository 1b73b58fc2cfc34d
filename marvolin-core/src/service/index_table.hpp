// The per-phone index store behind its lock, as the service shares it.
#pragma once

#include <filesystem>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "devices.hpp"
#include "index.hpp"
#include "support/guarded.hpp"

namespace marvolin::service {

// Journal lines that a load skipped are logged after the index lock is released, naming the
// phone by its device folder: the devices lock is never taken inside the index lock.
class IndexTable {
public:
    IndexTable(std::filesystem::path index_dir, Guarded<DeviceStore>& devices)
        : store_(std::move(index_dir)), devices_(devices) {}

    template <class F>
    decltype(auto) with(F&& f) {
        using R = std::invoke_result_t<F, IndexStore&>;
        std::vector<SkippedJournalLine> skipped;
        if constexpr (std::is_void_v<R>) {
            store_.with([&](IndexStore& store) {
                std::forward<F>(f)(store);
                skipped = std::exchange(store.skipped_lines, {});
            });
            log_skipped(skipped);
        } else {
            R result = store_.with([&](IndexStore& store) -> R {
                R r = std::forward<F>(f)(store);
                skipped = std::exchange(store.skipped_lines, {});
                return r;
            });
            log_skipped(skipped);
            return result;
        }
    }

    // Logs that KEY's index could not be read, naming the file and the reader's error: the
    // answer to the phone names neither. Once per file, until it reads again.
    void report_failed_read(std::string_view key, const IoError& error);

private:
    void log_skipped(const std::vector<SkippedJournalLine>& lines);

    Guarded<IndexStore> store_;
    Guarded<DeviceStore>& devices_;
};

}  // namespace marvolin::service
