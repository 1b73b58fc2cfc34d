// A core state opened on a temporary data directory at a chosen instant of a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "service/core_state.hpp"
#include "support/clock.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::testing {

class CoreStateFixture : public ::testing::Test {
protected:
    Config config() const { return Config{dir / "target", "Büro-PC"}; }
    static std::shared_ptr<FakeClock> clock_at(std::uint64_t secs) {
        return std::make_shared<FakeClock>(SystemTime{std::chrono::seconds(secs)});
    }
    std::shared_ptr<service::CoreState> open(std::shared_ptr<FakeClock> clock) {
        auto state = service::open_core_state(dir / "data", config(), std::move(clock));
        EXPECT_TRUE(state) << (state ? "" : state.error().text);
        return state ? *state : nullptr;
    }

    static std::size_t sessions_in_memory(service::CoreState& state) {
        return state.sessions.with([](SessionStore& s) { return s.sessions.size(); });
    }
    // From now on "sessions.json" cannot be written: a folder holds its name.
    void block_sessions_file() {
        std::filesystem::remove(dir / "data" / "sessions.json");
        std::filesystem::create_directories(dir / "data" / "sessions.json" / "blocker");
    }

    TempDir dir;
};

}  // namespace marvolin::testing
