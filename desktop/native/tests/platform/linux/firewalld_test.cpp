#include "platform/linux/firewalld.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::platform::linux_os {
namespace {

TEST(EnvironVariableLookup, ExactNameFirstThenAnyLetterCase) {
    ::setenv("MarvolinLookupProbe", "mixed", 1);
    EnvironVariableLookup lookup;
    EXPECT_EQ(lookup.get_ignoring_case("MARVOLINLOOKUPPROBE"), "mixed");
    EXPECT_EQ(lookup.get_ignoring_case("marvolinlookupprobe"), "mixed");
    ::setenv("MARVOLINLOOKUPPROBE", "upper", 1);
    EXPECT_EQ(lookup.get_ignoring_case("MARVOLINLOOKUPPROBE"), "upper");
    EXPECT_EQ(lookup.get_ignoring_case("MarvolinLookupProbe"), "mixed");
    ::unsetenv("MarvolinLookupProbe");
    ::unsetenv("MARVOLINLOOKUPPROBE");
    EXPECT_FALSE(lookup.get_ignoring_case("marvolinlookupprobe"));
}

TEST(ConfiguredPort, TheSettingsPortReadAfreshOrTheDefault) {
    testing::TempDir data;
    auto port = configured_port(data.path());
    EXPECT_EQ(port(), kDefaultPort);
    ASSERT_TRUE(save_config(config_path(data.path()), Config{data.path(), "PC", 18000}));
    EXPECT_EQ(port(), 18000);
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
