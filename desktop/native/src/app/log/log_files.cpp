/*
 * Names, prunes and writes one log file per UTC day. Opening a writer also opens its first file,
 * so write_line can rely on having one; from then on each line compares the clock's day with the
 * stored one and switches files when they differ.
 */
#include "app/log/log_files.hpp"

#include <fmt/format.h>

namespace marvolin::desktop::logging {

namespace fs = std::filesystem;

std::string daily_log_name(std::chrono::sys_days day) {
    std::chrono::year_month_day ymd(day);
    return fmt::format("{}.{:04}-{:02}-{:02}", kLogFilePrefix, static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

void prune_old_logs(const fs::path& dir, SystemTime now) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return;
    }
    // File times may count from another epoch than the system clock, so the cutoff is converted
    // before comparing.
    const auto cutoff = fs::file_time_type::clock::from_sys(now - kLogRetention);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return;
        }
        const fs::directory_entry& entry = *it;
        if (!std::string_view(entry.path().filename().native()).starts_with(kLogFilePrefix)) {
            continue;
        }
        // Each entry gets its own error code, so one unreadable file is skipped without ending the
        // walk.
        std::error_code entry_ec;
        auto written = entry.last_write_time(entry_ec);
        if (entry_ec || !(written < cutoff)) {
            continue;
        }
        // Deleted as a file: a folder with such a name stays.
        auto status = entry.symlink_status(entry_ec);
        // The status does not follow links, so a link to a folder is not taken for a folder and
        // may be removed.
        if (entry_ec || fs::is_directory(status)) {
            continue;
        }
        fs::remove(entry.path(), entry_ec);
    }
}

Result<std::unique_ptr<DailyLogFile>> DailyLogFile::open(
    fs::path dir, std::shared_ptr<const platform::AppendFileOpener> files,
    std::shared_ptr<const Clock> clock) {
    std::unique_ptr<DailyLogFile> writer(
        new DailyLogFile(std::move(dir), std::move(files), std::move(clock)));
    auto today = std::chrono::floor<std::chrono::days>(writer->clock_->system_now());
    if (auto opened = writer->open_day(today); !opened) {
        return fail(opened.error());
    }
    return writer;
}

Result<void> DailyLogFile::open_day(std::chrono::sys_days day) {
    auto file = files_->open_append(dir_ / daily_log_name(day));
    if (!file) {
        return fail(file.error());
    }
    // File and day change only after a successful open. On failure both stay, so the old file goes
    // on and the next line tries again.
    file_ = std::move(*file);
    day_ = day;
    return {};
}

void DailyLogFile::write_line(std::string_view line) {
    auto today = std::chrono::floor<std::chrono::days>(clock_->system_now());
    if (today != day_) {
        (void)open_day(today);
    }
    (void)file_->append(line);
}

}  // namespace marvolin::desktop::logging
