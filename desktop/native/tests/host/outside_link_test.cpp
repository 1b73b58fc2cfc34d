#include "host/outside_link.hpp"

#include <gtest/gtest.h>

namespace marvolin::desktop::host {
namespace {

TEST(OutsideLink, OnlyWebAndMailLinksLeaveForTheDesktop) {
    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/help", true},
        {"http://example.org/", true},
        {"HTTPS://example.org/", true},
        {"mailto:help@example.org", true},
        {"file:///etc/passwd", false},
        {"smb://server/share", false},
        {"tel:+491234", false},
        {"javascript:alert(1)", false},
        {"about:blank", false},
        {"httpsx://example.org/", false},
        {"/help/help-en.html", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opens_outside(c.url), c.opens) << c.url;
    }
}

}  // namespace
}  // namespace marvolin::desktop::host
