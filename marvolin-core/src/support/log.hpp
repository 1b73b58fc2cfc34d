// Structured logging: an event has a level, the emitting module's target, a message and named
// fields. The process has one sink; the desktop shell installs its file writer there, tests
// install a capture.
#pragma once

#include <chrono>
#include <concepts>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marvolin::log {

enum class Level { trace, debug, info, warn, error };

// A field keeps its value already rendered: text values quoted, display values as they are.
struct Field {
    std::string name;
    std::string value;
};

// A value handed over as text: written between double quotes, backslashes and quotes escaped.
Field text(std::string_view name, std::string_view value);
// A value handed over for display (paths, error texts): written as it is.
Field display(std::string_view name, std::string_view value);
template <class N>
requires std::integral<N> || std::floating_point<N> Field number(std::string_view name, N value) {
    return Field{std::string(name), std::to_string(value)};
}
Field flag(std::string_view name, bool value);

// The quoted form used for text fields: "a\"b\\c".
std::string quoted(std::string_view value);

struct Record {
    std::chrono::system_clock::time_point time;
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
};

// "2026-12-17T03:22:58.123456Z  INFO target: message a=1"
std::string format_line(const Record& record);
std::string_view level_name(Level level);

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
    // Writes out what the sink holds so far, waiting at most TIMEOUT; the sink goes on taking
    // events (the process may still log after a failed exec).
    virtual void flush(std::chrono::milliseconds /*timeout*/) {}
};

// Installs SINK for the whole process and returns the one it replaces. A null sink drops
// every event.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);
// Standard error, INFO and above.
std::shared_ptr<Sink> stderr_sink();
// Flushes the installed sink (see Sink::flush).
void flush(std::chrono::milliseconds timeout);

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    write(Level::error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    write(Level::warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    write(Level::info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    write(Level::debug, target, message, fields);
}

}  // namespace marvolin::log
