/*
 * Checks the path of a log record from its formatting to the file and the console. A pipeline
 * filters each record, renders it and hands the line to two writers, each with an output of its
 * own, so a test flushes before it reads what arrived. The last tests start logging as a whole on
 * a fake platform, where the sink is shared by the process and has to be put back afterwards.
 */
#include "app/log/log_pipeline.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/fake/fake_platform.hpp"

namespace marvolin::desktop::logging {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The nanoseconds tell cutting from rounding: 123456789 ns must print as .123456, where rounding
// would give .123457.
log::Record record(log::Level level, std::vector<log::Field> fields = {}) {
    return log::Record{sys_days{2026y / 12 / 7} + 3h + 22min + 58s + 123456789ns, level,
                       "marvolin_desktop_lib", "a message", std::move(fields)};
}

// Levels are padded on the left to five characters, so INFO and WARN get a second space before
// them and the targets line up.
TEST(LogLine, HasUtcMicrosecondsPaddedLevelsAndRenderedFields) {
    struct Case {
        log::Level level;
        std::vector<log::Field> fields;
        std::string line;
    };
    const std::string head = "2026-12-07T03:22:58.123456Z ";
    const std::vector<Case> cases = {
        {log::Level::info, {}, head + " INFO marvolin_desktop_lib: a message"},
        {log::Level::warn, {}, head + " WARN marvolin_desktop_lib: a message"},
        {log::Level::error, {}, head + "ERROR marvolin_desktop_lib: a message"},
        {log::Level::debug, {}, head + "DEBUG marvolin_desktop_lib: a message"},
        {log::Level::trace, {}, head + "TRACE marvolin_desktop_lib: a message"},
        // Text values quoted and escaped; display values, numbers and flags bare.
        {log::Level::info,
         {log::text("version", "1.0.12"), log::text("server_name", "Ann's \"PC\" \\ 2"),
          log::display("data_dir", "/home/a b/Marvolin"), log::display("error", "no \"x\""),
          log::number("port", std::uint16_t{8737}), log::flag("packaged", false)},
         head + " INFO marvolin_desktop_lib: a message version=\"1.0.12\" "
                "server_name=\"Ann's \\\"PC\\\" \\\\ 2\" data_dir=/home/a b/Marvolin "
                "error=no \"x\" port=8737 packaged=false"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log::format_line(record(c.level, c.fields)), c.line);
    }
}

TEST(LogLine, ColoursOnlyStampAndLevel) {
    // The padding space of WARN lies inside the coloured part, and the fields after the message
    // stay plain.
    EXPECT_EQ(coloured_line(record(log::Level::warn, {log::flag("f", true)})),
              "\x1b[2m2026-12-07T03:22:58.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
              "marvolin_desktop_lib: a message f=true");
}

// Writes into a vector owned by the test, which therefore must outlive the writer. There is no
// lock, so the vector may be read only after a flush.
class CollectedLines final : public LineWriter {
public:
    explicit CollectedLines(std::vector<std::string>& into) : into_(into) {}
    void write_line(std::string_view line) override { into_.emplace_back(line); }

private:
    std::vector<std::string>& into_;
};

std::shared_ptr<NonBlockingWriter> writer_to(std::unique_ptr<LineWriter> out) {
    return std::move(*NonBlockingWriter::start(std::move(out)));
}

// Console output captured in memory.
struct Console {
    // open_memstream keeps the addresses of data and size and fills them in later. Both must be
    // declared before file, or their own initializers would run after the call and overwrite what
    // it stored.
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~Console() {
        // Closing comes first, since the stream still uses the buffer until then; the buffer
        // itself is left to the caller to free.
        std::fclose(file);
        std::free(data);
    }
    std::string text() {
        // data and size are up to date only after a flush, and a later write may move the buffer,
        // so the text is returned as a copy.
        std::fflush(file);
        return std::string(data, size);
    }
};

TEST(LogPipeline, WritesPlainLinesToTheFileAndColouredOnesToTheConsole) {
    std::vector<std::string> file_lines;
    // Declared before the pipeline and so destroyed after it: the stream stays open as long as a
    // writer could use it.
    Console console;
    LogPipeline pipeline(LogFilter::default_filter(),
                         writer_to(std::make_unique<CollectedLines>(file_lines)),
                         writer_to(std::make_unique<StreamLines>(console.file)), true);
    pipeline.write(record(log::Level::info, {log::text("version", "1.0.12")}));
    // The default filter drops this one, so the file must hold a single line below.
    pipeline.write(record(log::Level::debug));
    // The lines are written on other threads. The hour is just an upper limit that a slow machine
    // will not reach; the flush returns as soon as the lines are out.
    pipeline.flush(std::chrono::hours(1));

    const std::string plain =
        "2026-12-07T03:22:58.123456Z  INFO marvolin_desktop_lib: a message version=\"1.0.12\"\n";
    EXPECT_EQ(file_lines, std::vector<std::string>{plain});
    EXPECT_EQ(console.text(),
              coloured_line(record(log::Level::info, {log::text("version", "1.0.12")})) + "\n");
}

TEST(LogPipeline, NoColourMeansThePlainLineOnTheConsole) {
    std::vector<std::string> file_lines;
    Console console;
    LogPipeline pipeline(LogFilter::default_filter(),
                         writer_to(std::make_unique<CollectedLines>(file_lines)),
                         writer_to(std::make_unique<StreamLines>(console.file)), false);
    pipeline.write(record(log::Level::error));
    pipeline.flush(std::chrono::hours(1));
    // The file's line serves as the expected value, since its format is checked elsewhere; at()
    // throws if nothing was written.
    EXPECT_EQ(console.text(), file_lines.at(0));
}

// A flush comes before an exec that may fail; the program then goes on and must still log.
TEST(LogPipeline, LinesAfterAFlushStillReachBothOutputs) {
    std::vector<std::string> file_lines;
    Console console;
    LogPipeline pipeline(LogFilter::default_filter(),
                         writer_to(std::make_unique<CollectedLines>(file_lines)),
                         writer_to(std::make_unique<StreamLines>(console.file)), false);
    pipeline.write(record(log::Level::info));
    pipeline.flush(std::chrono::hours(1));
    EXPECT_EQ(file_lines.size(), 1u);
    pipeline.write(record(log::Level::error));
    pipeline.flush(std::chrono::hours(1));
    ASSERT_EQ(file_lines.size(), 2u);
    EXPECT_NE(file_lines[1].find("ERROR"), std::string::npos);
    EXPECT_EQ(console.text(), file_lines[0] + file_lines[1]);
}

// Counts the lines written, for a wait on them from another thread.
class CountedLines final : public LineWriter {
public:
    void write_line(std::string_view) override {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // Returns false if fewer than n lines have arrived after 10 s, so a stuck writer fails the
    // test and does not hang it.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return count_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

// Standard output into a pipe that is full and that nobody reads.
TEST(LogPipeline, AConsoleNobodyReadsHoldsUpNeitherTheCallerNorTheFile) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Without O_NONBLOCK the loop that fills the pipe would itself block on the first write that
    // does not fit. With it, that write fails and ends the loop.
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    while (write(fds[1], filler.data(), filler.size()) > 0) {
    }
    // Clears the flag again, so that a write to the console now really blocks, as it would with a
    // reader that has stopped.
    ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
    std::FILE* console = fdopen(fds[1], "w");
    ASSERT_NE(console, nullptr);

    auto file = std::make_unique<CountedLines>();
    // The pipeline's writer owns the object from here on; this pointer is valid while the pipeline
    // lives.
    auto* file_lines = file.get();
    LogPipeline pipeline(LogFilter::default_filter(), writer_to(std::move(file)),
                         writer_to(std::make_unique<StreamLines>(console)), false);
    constexpr std::size_t kLines = 1000;
    // Logs from a second thread, so that a blocked caller shows up as a timeout here.
    auto logging = std::async(std::launch::async, [&] {
        for (std::size_t i = 0; i < kLines; ++i) {
            pipeline.write(record(log::Level::info));
        }
    });
    // Both results are stored and checked after the reader has started. Leaving the test before
    // that could hang it, as the future's destructor waits for the logging thread.
    const bool returned = logging.wait_for(10s) == std::future_status::ready;
    const bool file_written = file_lines->wait_for(kLines);

    // Now someone reads, so that nothing is left waiting on the pipe.
    std::thread reader([fd = fds[0]] {
        char buffer[4096];
        // Ends when read returns 0, which happens once the write end is closed.
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    EXPECT_TRUE(returned) << "the caller waited for the console";
    EXPECT_TRUE(file_written) << "the file waited for the console";
    logging.wait();
    // The order matters from here: the flush lets the console writer finish with the stream,
    // fclose then closes the write end, and that ends the reader so that join returns.
    pipeline.flush(std::chrono::hours(1));
    std::fclose(console);
    reader.join();
    // The other end, fds[1], was already closed by fclose, since fdopen took it over.
    close(fds[0]);
}

TEST(StartLogging, InstallsOnceAndColoursUnlessNoColourIsSet) {
    struct Case {
        std::optional<std::string> no_colour;
        bool coloured;
    };
    for (const Case& c : {Case{std::nullopt, true}, Case{"", true}, Case{"1", false}}) {
        platform::fake::FakePlatform fakes;
        if (c.no_colour) {
            fakes.environment->set("NO_COLOR", *c.no_colour);
        }
        Console console;
        // Takes out whatever sink the process has, as start_logging refuses to replace one. It is
        // put back at the end of each round, before the checks.
        auto previous = log::set_sink(nullptr);
        auto writer = start_logging("/logs", fakes.platform(), console.file);
        ASSERT_TRUE(writer.has_value());
        log::info("marvolin_desktop_lib", "hello", {log::number("n", 1)});
        log::debug("marvolin_desktop_lib", "dropped by the default filter");

        // A second installation is refused and leaves the first in place.
        auto again = start_logging("/logs", fakes.platform(), console.file);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().message, "failed to set global default subscriber");
        log::info("marvolin_desktop_lib", "still here");
        log::flush(std::chrono::hours(1));
        log::set_sink(previous);

        // The file is named after the fake clock's day, not the real one.
        auto file = fakes.files->contents("/logs/" +
                                          daily_log_name(floor<days>(fakes.clock->system_now())));
        EXPECT_NE(file.find(" INFO marvolin_desktop_lib: hello n=1\n"), std::string::npos);
        EXPECT_NE(file.find("still here"), std::string::npos);
        EXPECT_EQ(file.find("dropped"), std::string::npos);
        // The file gets no escape codes, whether the console is coloured or not.
        EXPECT_EQ(file.find('\x1b'), std::string::npos);
        EXPECT_EQ(console.text().find('\x1b') != std::string::npos, c.coloured);
        // Still one call after two starts: the refused one must not hook up the library logs
        // again.
        EXPECT_EQ(fakes.library_logs->calls(), 1);
    }
}

TEST(StartLogging, AFileThatCannotBeOpenedIsTheAppendersFailure) {
    platform::fake::FakePlatform fakes;
    // Refuses exactly the name that start_logging will ask for, worked out from the same fake
    // clock.
    fakes.files->refuse("/logs/" + daily_log_name(floor<days>(fakes.clock->system_now())));
    auto writer = start_logging("/logs", fakes.platform(), nullptr);
    ASSERT_FALSE(writer.has_value());
    // rfind from position 0 tests for a prefix, so the rest of the message may vary with the
    // cause.
    EXPECT_EQ(writer.error().message.rfind("initializing rolling file appender failed", 0), 0u);
}

}  // namespace
}  // namespace marvolin::desktop::logging
