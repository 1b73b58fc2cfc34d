#include "platform/linux/firewalld.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

TEST(PkexecCallerDataDir, TheCallersHomeFromTheirUserIdOrNone) {
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(pkexec_caller_data_dir(std::to_string(::getuid())),
              std::filesystem::path(me->pw_dir) / ".config" / "Marvolin");
    for (std::optional<std::string_view> uid :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
          std::optional<std::string_view>{"abc"}, std::optional<std::string_view>{"0x1"},
          std::optional<std::string_view>{" 0"}, std::optional<std::string_view>{"4294967295"}}) {
        EXPECT_EQ(pkexec_caller_data_dir(uid), std::nullopt) << uid.value_or("(absent)");
    }
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
