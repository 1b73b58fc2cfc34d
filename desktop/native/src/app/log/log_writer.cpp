/*
 * Callers append lines to a bounded queue under a mutex, and one detached thread takes the whole
 * queue at once and writes it with the mutex released. Two running counts, lines accepted and
 * lines written, let drain wait for a point in the stream without stopping it. stop and the
 * destructor set a flag instead and wait for the thread to end, the destructor without a time
 * limit.
 */
#include "app/log/log_writer.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace marvolin::desktop::logging {

// Shared with the writer thread, which may outlive the writer after a stop that timed out.
struct NonBlockingWriter::Shared {
    std::unique_ptr<LineWriter> out;
    std::size_t capacity = 0;

    std::mutex mutex;
    std::condition_variable wake;      // lines queued, or stop
    std::condition_variable finished;  // the thread has written everything and ended
    std::condition_variable progress;  // a batch has been written
    std::deque<std::string> queue;
    std::size_t dropped = 0;
    std::uint64_t accepted = 0;  // lines queued so far
    std::uint64_t written = 0;   // of those, lines written out
    bool stopping = false;
    bool done = false;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            // Waking with an empty queue means stopping is set. A stop with lines still queued
            // goes on to write them first, and the loop ends on a later pass.
            if (queue.empty()) {
                break;
            }
            std::deque<std::string> batch;
            // Frees the full capacity for callers while the batch is written, so the lines held in
            // memory can exceed capacity by the batch in progress.
            batch.swap(queue);
            lock.unlock();
            for (const std::string& line : batch) {
                out->write_line(line);
            }
            lock.lock();
            written += batch.size();
            progress.notify_all();
        }
        done = true;
        finished.notify_all();
    }
};

Result<std::unique_ptr<NonBlockingWriter>, std::string> NonBlockingWriter::start(
    std::unique_ptr<LineWriter> out, std::size_t capacity) {
    auto shared = std::make_shared<Shared>();
    shared->out = std::move(out);
    shared->capacity = capacity;
    try {
        // The thread holds its own reference, so the mutex and conditions stay alive until run has
        // returned, even if the writer object goes first.
        std::thread([shared] { shared->run(); }).detach();
    } catch (const std::system_error& e) {
        return fail(std::string(e.what()));
    }
    return std::unique_ptr<NonBlockingWriter>(new NonBlockingWriter(std::move(shared)));
}

NonBlockingWriter::~NonBlockingWriter() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    shared_->finished.wait(lock, [&] { return shared_->done; });
}

bool NonBlockingWriter::try_send(std::string line) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping || shared_->queue.size() >= shared_->capacity) {
        ++shared_->dropped;
        return false;
    }
    shared_->queue.push_back(std::move(line));
    ++shared_->accepted;
    // The thread sleeps only while the queue is empty, so just the first line has to wake it;
    // later ones are found when it next checks.
    if (shared_->queue.size() == 1) {
        shared_->wake.notify_one();
    }
    return true;
}

bool NonBlockingWriter::stop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    return shared_->finished.wait_for(lock, timeout, [&] { return shared_->done; });
}

bool NonBlockingWriter::drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    // Only the lines queued before the call: others may keep logging while we wait.
    const std::uint64_t target = shared_->accepted;
    // Lines leave in queue order, so comparing counts is enough: with 10 accepted and 7 written,
    // it waits until written reaches 10. With nothing outstanding it returns true at once.
    return shared_->progress.wait_for(lock, timeout, [&] { return shared_->written >= target; });
}

std::size_t NonBlockingWriter::dropped() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->dropped;
}

}  // namespace marvolin::desktop::logging
