/*
 * Each log record passes one filter and is then queued as a finished line on one or two background
 * writers, so the thread that logs does no file or console output itself. start_logging builds the
 * chain: the file and its writer, the optional console writer, then the filter and colour choice,
 * and last the sink that joins them. From then on records enter through write, and flush waits for
 * the writers to catch up.
 */
#include "app/log/log_pipeline.hpp"

#include <algorithm>

namespace marvolin::desktop::logging {

namespace {

// format_line begins with the 27-character time stamp, a blank and the level in five.
constexpr std::size_t kStampWidth = 27;
constexpr std::size_t kLevelWidth = 5;

std::string_view level_colour(log::Level level) {
    switch (level) {
        case log::Level::trace:
            return "\x1b[35m";
        case log::Level::debug:
            return "\x1b[34m";
        case log::Level::info:
            return "\x1b[32m";
        case log::Level::warn:
            return "\x1b[33m";
        case log::Level::error:
            return "\x1b[31m";
    }
    return "";
}

}  // namespace

std::string coloured_line(const log::Record& record) {
    std::string plain = log::format_line(record);
    std::string_view line = plain;
    std::string out;
    // The codes add 17 characters net: 4 and 4 around the stamp, 5 and 4 around the level. The
    // blank after the stamp is skipped and put back behind the reset code.
    out.reserve(plain.size() + 24);
    out.append("\x1b[2m").append(line.substr(0, kStampWidth)).append("\x1b[0m ");
    out.append(level_colour(record.level))
        .append(line.substr(kStampWidth + 1, kLevelWidth))
        .append("\x1b[0m");
    // The rest starts at index 33 (27 + 1 + 5). A line shorter than that would make substr throw
    // std::out_of_range, so both widths must follow format_line.
    out.append(line.substr(kStampWidth + 1 + kLevelWidth));
    return out;
}

void StreamLines::write_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
}

void LogPipeline::write(const log::Record& record) {
    if (!filter_.enabled(record.level, record.target)) {
        return;
    }
    std::string line = log::format_line(record);
    if (console_) {
        std::string shown = colour_ ? coloured_line(record) : line;
        shown.push_back('\n');
        console_->try_send(std::move(shown));
    }
    line.push_back('\n');
    // A full queue loses the line for this output only; the result is ignored because the caller
    // must not wait.
    file_->try_send(std::move(line));
}

void LogPipeline::flush(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    file_->drain(timeout);
    if (console_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Both waits share one deadline: if the file takes 700 of 1000 ms, the console gets 300. A
        // deadline already passed is raised to zero, never negative.
        console_->drain(std::max(left, std::chrono::milliseconds(0)));
    }
}

Result<void, LoggingError> start_logging(const std::filesystem::path& logs_dir,
                                         const platform::Platform& platform, std::FILE* console) {
    auto file = DailyLogFile::open(logs_dir, platform.files, platform.clock);
    if (!file) {
        return fail(
            LoggingError{"initializing rolling file appender failed: " + file.error().text()});
    }
    auto writer = NonBlockingWriter::start(std::move(*file));
    if (!writer) {
        return fail(LoggingError{"failed to start the log writer thread: " + writer.error()});
    }
    std::shared_ptr<NonBlockingWriter> shared = std::move(*writer);
    std::shared_ptr<NonBlockingWriter> console_writer;
    if (console != nullptr) {
        auto started = NonBlockingWriter::start(std::make_unique<StreamLines>(console));
        if (!started) {
            return fail(LoggingError{"failed to start the log writer thread: " + started.error()});
        }
        console_writer = std::move(*started);
    }
    auto filter = LogFilter::from_variable(platform.environment->get("MARVOLIN_LOG"));
    bool colour = !platform.environment->is_set_non_empty("NO_COLOR");
    auto previous = log::set_sink(std::make_shared<LogPipeline>(filter, std::move(shared),
                                                                std::move(console_writer), colour));
    if (previous) {
        // set_sink has already replaced the earlier sink by now, so that one is put back before
        // the failure is reported.
        log::set_sink(std::move(previous));
        return fail(LoggingError{"failed to set global default subscriber"});
    }
    platform.library_logs->forward_into_log();
    return {};
}

}  // namespace marvolin::desktop::logging
