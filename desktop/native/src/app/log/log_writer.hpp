// The non-blocking front of the log file: callers queue whole lines and go on; one writer
// thread writes them out in order. When the queue is full the new line is dropped, so logging
// never waits on the disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "app/log/log_files.hpp"

namespace marvolin::desktop::logging {

inline constexpr std::size_t kLogQueueLines = 128'000;

class NonBlockingWriter {
public:
    // Starts the writer thread; the error is the system's reason when it cannot be started.
    static Result<std::unique_ptr<NonBlockingWriter>, std::string> start(
        std::unique_ptr<LineWriter> out, std::size_t capacity = kLogQueueLines);
    // Stops and waits for every queued line to be written.
    ~NonBlockingWriter();
    NonBlockingWriter(const NonBlockingWriter&) = delete;
    NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

    // Queues LINE; false when the queue is full or the writer stopped, and the line is lost.
    bool try_send(std::string line);
    // Takes no more lines and waits up to TIMEOUT for the queued ones to be written; true when
    // they all were.
    bool stop(std::chrono::milliseconds timeout);
    // Waits up to TIMEOUT for the lines queued so far to be written, and keeps taking lines;
    // true when they all were.
    bool drain(std::chrono::milliseconds timeout);
    std::size_t dropped() const;

private:
    struct Shared;
    explicit NonBlockingWriter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace marvolin::desktop::logging
