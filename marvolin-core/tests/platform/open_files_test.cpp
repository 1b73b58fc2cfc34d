/*
 * Lowers this process's soft limit on open files, then checks that raise_open_file_limit brings it
 * back to the hard one.
 */
#include "platform/open_files.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace marvolin {
namespace {

TEST(OpenFiles, SoftLimitIsRaisedToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // A hard limit of 4096 gives a soft one of 2048. Infinity cannot usefully be halved, so 1024
    // stands in.
    rlimit lowered{before.rlim_max == RLIM_INFINITY ? 1024 : before.rlim_max / 2, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    auto raised = raise_open_file_limit();
    ASSERT_TRUE(raised) << raised.error().text();
    EXPECT_EQ(raised->soft, raised->hard);
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(raised->hard, static_cast<std::uint64_t>(before.rlim_max));
}

}  // namespace
}  // namespace marvolin
