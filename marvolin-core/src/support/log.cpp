/*
 * Formats log records as text lines and passes them to one process-wide sink. write stamps a
 * record with the current time and hands it to the sink in the slot, which is the stderr sink
 * until set_sink puts in another. The slot's mutex guards only the pointer, not the sink's work,
 * so a sink must cope with calls from several threads at once.
 */
#include "support/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace marvolin::log {

namespace {

class StderrSink final : public Sink {
public:
    void write(const Record& record) override {
        // Levels are filtered here, not in the free function write, so another sink also receives
        // trace and debug records.
        if (record.level < Level::info) {
            return;
        }
        std::string line = format_line(record);
        line.push_back('\n');
        // A single fwrite for the whole line, newline included, keeps lines from different threads
        // apart.
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
};

// The process-wide sink: the one piece of global state of the logging facility.
struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<Sink> sink = std::make_shared<StderrSink>();
};

SinkSlot& slot() {
    static SinkSlot s;
    return s;
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds down even before 1970, which keeps the microseconds from going negative: -0.25
    // s becomes second -1 plus 750000.
    auto secs = floor<seconds>(time);
    auto micros = duration_cast<microseconds>(time - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

}  // namespace

std::string quoted(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

Field text(std::string_view name, std::string_view value) {
    return Field{std::string(name), quoted(value)};
}

Field display(std::string_view name, std::string_view value) {
    return Field{std::string(name), std::string(value)};
}

Field flag(std::string_view name, bool value) {
    return Field{std::string(name), value ? "true" : "false"};
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::trace:
            return "TRACE";
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::warn:
            return "WARN";
        case Level::error:
            return "ERROR";
    }
    return "INFO";
}

std::string format_line(const Record& record) {
    std::string line = fmt::format("{} {:>5} {}: {}", utc_timestamp(record.time),
                                   level_name(record.level), record.target, record.message);
    for (const Field& f : record.fields) {
        line += fmt::format(" {}={}", f.name, f.value);
    }
    return line;
}

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(slot().mutex);
    // After the swap the parameter holds the former sink, which goes back to the caller. Setting a
    // null sink silences write and flush.
    std::swap(slot().sink, sink);
    return sink;
}

std::shared_ptr<Sink> stderr_sink() {
    return std::make_shared<StderrSink>();
}

void flush(std::chrono::milliseconds timeout) {
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(slot().mutex);
        sink = slot().sink;
    }
    if (sink) {
        sink->flush(timeout);
    }
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    std::shared_ptr<Sink> sink;
    {
        // The copied pointer keeps the sink alive if set_sink replaces it meanwhile. Calling it
        // after the lock is released lets a sink log in turn without a deadlock.
        std::lock_guard lock(slot().mutex);
        sink = slot().sink;
    }
    if (!sink) {
        return;
    }
    sink->write(Record{std::chrono::system_clock::now(), level, std::string(target),
                       std::string(message), std::vector<Field>(fields)});
}

}  // namespace marvolin::log
