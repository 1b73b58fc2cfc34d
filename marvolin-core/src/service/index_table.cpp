/*
 * Logs what went wrong while index files were read, with the facts collected under a lock and the
 * log lines written after its release. IndexTable::with takes the skipped journal lines out of the
 * store and calls log_skipped once the index lock is free, because the lookup of the folder name
 * takes the devices lock.
 */
#include "service/index_table.hpp"

#include <optional>
#include <string>

#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/path.hpp"

namespace marvolin::service {

void IndexTable::log_skipped(const std::vector<SkippedJournalLine>& lines) {
    for (const auto& skipped : lines) {
        // The name is copied out as a string because the device pointer may be used only while the
        // lock is held.
        auto folder = devices_.with([&](DeviceStore& devices) -> std::optional<std::string> {
            const PairedDevice* device = find_device(devices, skipped.key);
            return device ? std::optional(device->folder_name) : std::nullopt;
        });
        const std::string journal = path_text_lossy(skipped.journal);
        constexpr std::string_view message = "skipped unreadable index journal line";
        // The index of an orphan or of a replaced phone, read while a new phone is paired,
        // belongs to no paired phone.
        if (folder) {
            log::warn(log::target::storage, message,
                      {log::text("device", *folder), log::text("fingerprint", skipped.key),
                       log::display("journal", journal), log::number("line", skipped.line),
                       log::display("error", skipped.error)});
        } else {
            log::warn(log::target::storage, message,
                      {log::text("fingerprint", skipped.key), log::display("journal", journal),
                       log::number("line", skipped.line), log::display("error", skipped.error)});
        }
    }
}

void IndexTable::report_failed_read(std::string_view key, const IoError& error) {
    // Goes to the store directly and not through with(), so skipped lines waiting there stay for
    // the next call of with(). No file back means there is nothing to log.
    auto file = store_.with([&](IndexStore& store) { return take_unreported_failure(store, key); });
    if (!file) {
        return;
    }
    log::warn(log::target::handlers, "could not read index file",
              {log::text("fingerprint", key), log::display("path", path_text_lossy(*file)),
               log::display("error", error.text())});
}

}  // namespace marvolin::service
