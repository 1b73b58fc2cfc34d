// The program's log: one filter and one line format for two outputs, the daily file (plain) and
// standard output (coloured unless NO_COLOR is set). Each output has a non-blocking writer of
// its own, so neither a slow disk nor a console nobody reads holds up the caller, and a stuck
// console does not hold up the file.
#pragma once

#include <chrono>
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

// Writes each line to a standard stream and flushes it.
class StreamLines final : public LineWriter {
public:
    explicit StreamLines(std::FILE* stream) : stream_(stream) {}
    void write_line(std::string_view line) override;

private:
    std::FILE* stream_;
};

class LogPipeline final : public log::Sink {
public:
    // CONSOLE may be null: no console output.
    LogPipeline(LogFilter filter, std::shared_ptr<NonBlockingWriter> file,
                std::shared_ptr<NonBlockingWriter> console, bool colour)
        : filter_(std::move(filter)),
          file_(std::move(file)),
          console_(std::move(console)),
          colour_(colour) {}

    void write(const log::Record& record) override;
    // Writes out what both writers hold, the file's first, waiting at most TIMEOUT in all. The
    // writers keep running: a flush before an exec that then fails must not silence the log.
    void flush(std::chrono::milliseconds timeout) override;

private:
    LogFilter filter_;
    std::shared_ptr<NonBlockingWriter> file_;
    std::shared_ptr<NonBlockingWriter> console_;
    bool colour_;
};

// Why logging could not be set up: the start-up's fatal message.
struct LoggingError {
    std::string message;
};

// Opens the daily file in LOGS_DIR, starts the writer threads (the file's, and the console's
// when CONSOLE is not null) and installs the pipeline as the process's sink, in front of the
// libraries' own logging. Installing fails when a sink is already in place. The writers live
// as long as the sink, so for the rest of the process.
Result<void, LoggingError> start_logging(const std::filesystem::path& logs_dir,
                                         const platform::Platform& platform, std::FILE* console);

}  // namespace marvolin::desktop::logging
