/*
 * Looks after the index and the target folder: finds and optionally forgets entries whose file is
 * gone, re-sorts stored files and records their new paths, and clears the status error when the
 * folder works again. The two index jobs go phone by phone. They copy the entries under the index
 * lock, do the slow file work without it, then lock again to apply the outcome. Entries can arrive
 * in between, so changes are matched by name and hash. A phone whose index cannot be read is
 * logged and skipped, and the run goes on.
 */
#include "service/maintenance.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/volumes.hpp"
#include "service/core_state.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/path.hpp"
#include "support/time.hpp"

namespace marvolin::service {

namespace {

Result<std::vector<IndexEntry>> copy_entries(CoreState& state, std::string_view key) {
    return state.index.with([&](IndexStore& index) -> Result<std::vector<IndexEntry>> {
        auto entries = index_entries(index, key);
        if (!entries) {
            return fail(entries.error());
        }
        // The entries leave the lock as a copy, so callers can go through thousands of files
        // without holding up uploads that need the index.
        return (*entries)->entries();
    });
}

void log_unreadable(std::string_view key, const IoError& error) {
    log::warn(log::target::server, "index unreadable, skipped",
              {log::display("fp", key), log::display("error", error.text())});
}

// Checks one phone's entries; adds to REPORT and forgets the missing ones when asked.
void check_device(CoreState& state, const std::string& fp, bool forget, std::uint64_t now_secs,
                  std::span<const std::filesystem::path> mounts, MissingReport& report) {
    auto entries = copy_entries(state, fp);
    if (!entries) {
        log_unreadable(fp, entries.error());
        return;
    }
    std::vector<NameAndHash> missing;
    for (const auto& entry : *entries) {
        if (metadata_readable(entry.stored_path)) {
            continue;
        }
        // An entry counts as missing only if the root of its path can be reached. With 100
        // entries, 3 deleted files and 20 on an unplugged drive, missing grows by 3 and
        // unreachable by 20; the 20 stay in the index, or the phone would send them all again when
        // the drive is merely absent.
        if (path_root_reachable(entry.stored_path, mounts)) {
            missing.push_back({entry.name, entry.hash});
        } else {
            ++report.unreachable;
        }
    }
    log::info(log::target::server, "missing files checked",
              {log::display("fp", fp), log::number("entries", entries->size()),
               log::number("missing", missing.size())});
    report.missing += missing.size();
    if (!forget || missing.empty()) {
        return;
    }
    // Only names and hashes are handed over, not the copied list, so entries added since the copy
    // was made are not overwritten.
    auto forgotten = state.index.with(
        [&](IndexStore& index) { return forget_index_entries(index, fp, missing, now_secs); });
    if (forgotten) {
        report.forgotten += *forgotten;
        log::info(log::target::server, "missing files forgotten, the phone sends them again",
                  {log::display("fp", fp), log::number("forgotten", *forgotten)});
    } else {
        log::warn(log::target::server, "forgetting missing files failed",
                  {log::display("fp", fp), log::display("error", forgotten.error().text())});
    }
}

// The current entries with the re-sorted paths of the files that were there during the run;
// entries that arrived meanwhile keep theirs. The lookup is built before the lock is taken.
Result<void> write_back(CoreState& state, const std::string& key,
                        const std::vector<IndexEntry>& resorted) {
    std::unordered_map<std::string, const std::filesystem::path*> new_paths;
    for (const auto& r : resorted) {
        // The zero character keeps name and hash apart: without it, "a1" with "b" and "a" with
        // "1b" would give the same key. The map points into the caller's list, which outlives it.
        new_paths.emplace(r.name + '\0' + r.hash, &r.stored_path);  // the first one wins
    }
    return state.index.with([&](IndexStore& index) -> Result<void> {
        auto current = index_entries(index, key);
        if (!current) {
            return fail(current.error());
        }
        // Reading, merging and setting happen under one hold of the lock, so no entry can arrive
        // in between and be lost.
        std::vector<IndexEntry> merged = (*current)->entries();
        for (auto& entry : merged) {
            if (auto it = new_paths.find(entry.name + '\0' + entry.hash); it != new_paths.end()) {
                entry.stored_path = *it->second;
            }
        }
        return set_index_entries(index, key, std::move(merged));
    });
}

}  // namespace

std::string MissingReport::debug_text() const {
    return fmt::format("MissingReport {{ missing: {}, forgotten: {}, unreachable: {} }}", missing,
                       forgotten, unreachable);
}

MissingReport missing_files_task(CoreState& state, bool forget) {
    auto paired = state.devices.with(
        [](DeviceStore& devices) { return paired_fingerprints(devices.devices); });
    auto keys = state.index.with([](IndexStore& index) { return index_keys(index); });
    // Indexes of phones no longer paired are left out, as there would be no phone to send a
    // forgotten file again. resort_task has no such filter and covers them too.
    std::erase_if(keys, [&](const std::string& key) {
        return std::find(paired.begin(), paired.end(), key) == paired.end();
    });
    const std::uint64_t now_secs = unix_seconds(state.clock->system_now());
    // Time and mount points are taken once, so all phones in a run are judged by the same picture.
    const auto mounts = current_mount_points();
    MissingReport report;
    for (const auto& fp : keys) {
        check_device(state, fp, forget, now_secs, mounts, report);
    }
    log::info(log::target::server, "missing files done",
              {log::display("report", report.debug_text()), log::flag("forget", forget)});
    return report;
}

storage::ResortReport resort_task(
    CoreState& state, const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    storage::ResortReport summed;
    auto keys = state.index.with([](IndexStore& index) { return index_keys(index); });
    const std::uint64_t total = state.index.with([&](IndexStore& index) {
        std::uint64_t n = 0;
        for (const auto& key : keys) {
            // An unreadable index adds nothing to the total here; the loop below logs it and
            // counts it as an error.
            if (auto entries = index_entries(index, key)) {
                n += (*entries)->size();
            }
        }
        return n;
    });
    progress(0, total);
    std::uint64_t done = 0;
    for (const auto& key : keys) {
        auto entries = copy_entries(state, key);
        if (!entries) {
            log_unreadable(key, entries.error());
            ++summed.errors;
            continue;
        }
        // The new paths end up in the copied entries, from where write_back takes them. It runs
        // whatever the report says, because files that did move need their new path in the index.
        auto report = storage::resort_files(state.storage, *entries, [&] {
            ++done;
            // Entries that arrive after the count can push done past the total: with a total of
            // 100 and 3 late ones, the last calls still report 100 of 100.
            progress(std::min(done, total), total);
        });
        if (auto saved = write_back(state, key, *entries); !saved) {
            log::warn(log::target::server, "index not saved after resort",
                      {log::display("fp", key), log::display("error", saved.error().text())});
            ++summed.errors;
        }
        log::info(log::target::server, "resorted",
                  {log::display("fp", key), log::display("report", report.debug_text())});
        summed += report;
    }
    return summed;
}

bool writability_watchdog(CoreState& state) {
    // The folder is tried only while an error is shown, so a healthy service does no disk work
    // here. True is returned only when an error was cleared by this call.
    if (!std::holds_alternative<ServerStatus::Error>(state.status.current_status().state)) {
        return false;
    }
    if (!storage::ensure_temp_dir(state.storage.target_dir)) {
        return false;
    }
    log::info(log::target::server, "target folder writable again, error cleared");
    state.status.set_status_error(std::nullopt);
    return true;
}

}  // namespace marvolin::service
