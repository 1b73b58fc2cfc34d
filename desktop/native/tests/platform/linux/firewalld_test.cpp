/*
 * Checks two parts of the firewall code by themselves: looking up an environment variable whatever
 * its letter case, and telling a refused authorization from other D-Bus errors by the error's
 * name. The lookup test sets variables in this process's real environment and removes them again
 * before its last check.
 */
#include "platform/linux/firewalld.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace marvolin::desktop::platform::linux_os {
namespace {

TEST(EnvironVariableLookup, ExactNameFirstThenAnyLetterCase) {
    ::setenv("MarvolinLookupProbe", "mixed", 1);
    EnvironVariableLookup lookup;
    EXPECT_EQ(lookup.get_ignoring_case("MARVOLINLOOKUPPROBE"), "mixed");
    EXPECT_EQ(lookup.get_ignoring_case("marvolinlookupprobe"), "mixed");
    ::setenv("MARVOLINLOOKUPPROBE", "upper", 1);
    // With both spellings set, the exact name must win, so each spelling gets its own value.
    EXPECT_EQ(lookup.get_ignoring_case("MARVOLINLOOKUPPROBE"), "upper");
    EXPECT_EQ(lookup.get_ignoring_case("MarvolinLookupProbe"), "mixed");
    ::unsetenv("MarvolinLookupProbe");
    ::unsetenv("MARVOLINLOOKUPPROBE");
    EXPECT_FALSE(lookup.get_ignoring_case("marvolinlookupprobe"));
}

TEST(RefusedAuthorization, FirewalldsNotAuthorizedErrorsOnly) {
    for (const char* name : {"org.fedoraproject.FirewallD1.NotAuthorizedException",
                             "org.fedoraproject.slip.dbus.service.PolKit.NotAuthorizedException."
                             "org.fedoraproject.FirewallD1.config"}) {
        EXPECT_TRUE(is_refused_authorization(name)) << name;
    }
    // The last name is a bare ending without firewalld's prefix, so matching on the ending alone
    // would fail here.
    for (const char* name :
         {"org.fedoraproject.FirewallD1.Exception", "org.freedesktop.DBus.Error.AccessDenied",
          "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
          "org.freedesktop.DBus.Error.NoReply", "NotAuthorizedException"}) {
        EXPECT_FALSE(is_refused_authorization(name)) << name;
    }
}

}  // namespace
}  // namespace marvolin::desktop::platform::linux_os
