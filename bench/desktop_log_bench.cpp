// The desktop log: what one log call costs the calling thread, and how many lines per second
// the writer thread puts into the day's file.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/log/log_files.hpp"
#include "app/log/log_pipeline.hpp"
#include "app/log/log_writer.hpp"
#include "platform/linux/linux_platform.hpp"
#include "support/log.hpp"

namespace {

using namespace marvolin;
using namespace marvolin::desktop;
namespace fs = std::filesystem;

struct LogDir {
    fs::path path =
        fs::temp_directory_path() / ("marvolin-log-bench-" + std::to_string(::getpid()));
    LogDir() { fs::create_directories(path); }
    ~LogDir() { fs::remove_all(path); }
};

std::unique_ptr<logging::DailyLogFile> day_file(const fs::path& dir) {
    return std::move(*logging::DailyLogFile::open(
        dir, std::make_shared<platform::linux_os::AppendFileOpenerImpl>(), system_clock()));
}

// One INFO event with a text, a display and a number field, through the filter, the line
// format and the queue; the writer thread drains into a real file meanwhile.
// Set up by the first thread of a run, for all of its threads.
struct CallerSetup {
    LogDir dir;
    std::shared_ptr<logging::NonBlockingWriter> writer =
        std::move(*logging::NonBlockingWriter::start(day_file(dir.path)));
    std::shared_ptr<log::Sink> previous = log::set_sink(std::make_shared<logging::LogPipeline>(
        logging::LogFilter::default_filter(), writer, nullptr, false));
    ~CallerSetup() {
        log::set_sink(previous);
        writer->stop(std::chrono::hours(1));
    }
};
std::unique_ptr<CallerSetup> caller_setup;

void BM_LogCallOnCaller(benchmark::State& state) {
    if (state.thread_index() == 0) {
        caller_setup = std::make_unique<CallerSetup>();
    }
    for (auto _ : state) {
        log::info("marvolin_desktop_lib", "Marvolin desktop starting",
                  {log::text("version", "1.0.12"), log::display("data_dir", "/home/u/Marvolin"),
                   log::number("port", 8737)});
    }
    if (state.thread_index() == 0) {
        state.counters["dropped"] = static_cast<double>(caller_setup->writer->dropped());
        caller_setup.reset();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogCallOnCaller)->Threads(1)->Threads(4)->UseRealTime();

// A filtered-out event: the cost of a debug call left in a hot path.
void BM_FilteredCall(benchmark::State& state) {
    LogDir dir;
    std::shared_ptr<logging::NonBlockingWriter> writer =
        std::move(*logging::NonBlockingWriter::start(day_file(dir.path)));
    auto previous = log::set_sink(std::make_shared<logging::LogPipeline>(
        logging::LogFilter::default_filter(), writer, nullptr, false));
    for (auto _ : state) {
        log::debug("marvolin_desktop_lib", "tick", {log::number("n", 1)});
    }
    log::set_sink(previous);
}
BENCHMARK(BM_FilteredCall);

// Lines per second from the queue into the file: a full queue's worth queued, then drained.
void BM_WriterThroughput(benchmark::State& state) {
    LogDir dir;
    const std::string line =
        "2026-12-17T03:22:58.123456Z  INFO marvolin_desktop_lib: Marvolin desktop starting "
        "version=\"1.0.12\" data_dir=/home/u/Marvolin packaged=false\n";
    const auto lines = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto writer = std::move(*logging::NonBlockingWriter::start(day_file(dir.path), lines));
        state.ResumeTiming();
        for (std::size_t i = 0; i < lines; ++i) {
            writer->try_send(line);
        }
        writer->stop(std::chrono::hours(1));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(lines * line.size()));
}
BENCHMARK(BM_WriterThroughput)->Arg(128'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
