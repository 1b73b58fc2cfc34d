// The log folder's daily files: their names, the pruning of old ones at start, and the writer
// that continues the current UTC day's file and moves to the next at UTC midnight.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/append_file.hpp"
#include "support/clock.hpp"
#include "support/error.hpp"

namespace marvolin::desktop::logging {

inline constexpr std::string_view kLogFilePrefix = "desktop.log";
inline constexpr std::chrono::seconds kLogRetention{1'209'600};

// "desktop.log.2026-12-17"
std::string daily_log_name(std::chrono::sys_days day);

// Deletes the files of DIR whose names begin with "desktop.log" (case-sensitive) and whose
// last write is strictly earlier than NOW minus 14 days. Folders stay; an unlistable folder,
// an unreadable entry or a failed deletion is passed over in silence.
void prune_old_logs(const std::filesystem::path& dir, SystemTime now);

// Where the writer thread puts each line (with its line break).
class LineWriter {
public:
    virtual ~LineWriter() = default;
    virtual void write_line(std::string_view line) = 0;
};

class DailyLogFile final : public LineWriter {
public:
    // Opens today's file (by CLOCK's UTC date) in DIR.
    static Result<std::unique_ptr<DailyLogFile>> open(
        std::filesystem::path dir, std::shared_ptr<const platform::AppendFileOpener> files,
        std::shared_ptr<const Clock> clock);

    // Appends LINE to the file of the current UTC day, opening that file first when the day
    // has changed. When the new day's file cannot be opened the old one is continued; a line
    // that cannot be written is lost.
    void write_line(std::string_view line) override;

private:
    DailyLogFile(std::filesystem::path dir, std::shared_ptr<const platform::AppendFileOpener> files,
                 std::shared_ptr<const Clock> clock)
        : dir_(std::move(dir)), files_(std::move(files)), clock_(std::move(clock)) {}
    Result<void> open_day(std::chrono::sys_days day);

    std::filesystem::path dir_;
    std::shared_ptr<const platform::AppendFileOpener> files_;
    std::shared_ptr<const Clock> clock_;
    std::chrono::sys_days day_{};
    std::unique_ptr<platform::AppendFile> file_;
};

}  // namespace marvolin::desktop::logging
