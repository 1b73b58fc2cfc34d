// The program's log: one filter and one line format for two outputs, the daily file through
// the non-blocking writer (plain) and standard output (coloured unless NO_COLOR is set).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/log/log_filter.hpp"
#include "app/log/log_writer.hpp"
#include "platform/platform.hpp"
#include "support/log.hpp"

namespace marvolin::desktop::logging {

// The line as format_line gives it, with the time stamp dimmed and the level coloured.
std::string coloured_line(const log::Record& record);

class LogPipeline final : public log::Sink {
public:
    LogPipeline(LogFilter filter, std::shared_ptr<NonBlockingWriter> file, std::FILE* console,
                bool colour)
        : filter_(std::move(filter)), file_(std::move(file)), console_(console), colour_(colour) {}

    void write(const log::Record& record) override;

private:
    LogFilter filter_;
    std::shared_ptr<NonBlockingWriter> file_;
    std::FILE* console_;  // may be null: no console output
    bool colour_;
};

// Why logging could not be set up: the start-up's fatal message.
struct LoggingError {
    std::string message;
};

// Opens the daily file in LOGS_DIR, starts its writer thread and installs the pipeline as the
// process's sink, in front of the libraries' own logging. Installing fails when a sink is
// already in place. The returned writer is the file's: start-up keeps it and stops it to
// flush before the helper mode exits.
Result<std::shared_ptr<NonBlockingWriter>, LoggingError> start_logging(
    const std::filesystem::path& logs_dir, const platform::Platform& platform, std::FILE* console);

}  // namespace marvolin::desktop::logging
