/*
 * Reports a failed operation on a temporary file and checks the two texts that come of it. The
 * caller gets the bare cause, while the server status puts the file's path in front of it.
 */
#include "service/storage_status.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/core_state_fixture.hpp"

namespace marvolin::service {
namespace {

using StorageStatusTest = testing::CoreStateFixture;

TEST_F(StorageStatusTest, TemporaryFileErrorShowsThePathAndTheCause) {
    auto state = open(clock_at(1'700'000'000));
    ASSERT_TRUE(state);
    auto error = IoError::from_errno(ENOSPC);
    auto temp = dir / "target" / ".marvolin-tmp" / "u1";

    EXPECT_EQ(report_temp_file_error(*state, temp, error), error.text());
    EXPECT_EQ(state->status.current_status(),
              ServerStatus{ServerStatus::Error{temp.string() + ": " + error.text()}});
}

}  // namespace
}  // namespace marvolin::service
