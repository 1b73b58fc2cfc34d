/*
 * Checks that ending the process through exit_process or fatal still writes the log lines waiting
 * in the queue. Each case runs in a child process, which logs one line through a deliberately slow
 * writer and ends at once; the parent then looks for that line in the file, the one trace the
 * child leaves besides its exit code and standard error.
 */
#include "app/startup/process_exit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "app/log/log_pipeline.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop {
namespace {

using namespace std::chrono_literals;

// Appends each line to a file, slowly: a line still queued at the end is lost unless the end
// waits for it.
class SlowFileLines final : public logging::LineWriter {
public:
    explicit SlowFileLines(std::filesystem::path path) : path_(std::move(path)) {}
    void write_line(std::string_view line) override {
        std::this_thread::sleep_for(100ms);
        std::ofstream(path_, std::ios::app) << line << std::flush;
    }

private:
    std::filesystem::path path_;
};

// Replaces the sink of the whole process, so it is called inside the death test's child. The end
// has to come right after the line, while the writer still needs its 100 ms.
void log_then(const std::filesystem::path& file, const std::function<void()>& end) {
    auto writer = logging::NonBlockingWriter::start(std::make_unique<SlowFileLines>(file));
    log::set_sink(std::make_shared<logging::LogPipeline>(logging::LogFilter::default_filter(),
                                                         std::move(*writer), nullptr, false));
    log::info("marvolin_desktop_lib", "the last line");
    end();
}

TEST(ExitProcess, EveryEndWritesOutTheQueuedLogLinesFirst) {
    struct Case {
        std::string name;
        std::function<void()> end;
        int code;
        std::string stderr_text;
    };
    const Case cases[] = {
        {"exit", [] { exit_process(3); }, 3, ""},
        {"fatal", [] { fatal("it broke"); }, kFatalExitCode, "it broke"},
    };
    for (const Case& c : cases) {
        marvolin::testing::TempDir dir;
        const auto file = dir / "log";
        // The text is matched as a pattern found somewhere in standard error, so the empty one
        // accepts whatever is there.
        EXPECT_EXIT(log_then(file, c.end), ::testing::ExitedWithCode(c.code), c.stderr_text);
        EXPECT_NE(marvolin::testing::read_file(file).find("the last line"), std::string::npos)
            << c.name;
    }
}

}  // namespace
}  // namespace marvolin::desktop
