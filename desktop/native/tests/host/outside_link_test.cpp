/*
 * Runs one table of addresses through opens_outside and opens_outside_from_new_window. In this
 * table the two differ only for tel: links, which need a new window to leave.
 */
#include "host/outside_link.hpp"

#include <gtest/gtest.h>

namespace marvolin::desktop::host {
namespace {

TEST(OutsideLink, OnlyWebAndMailLinksLeaveForTheDesktop) {
    struct Case {
        const char* url;
        bool opens;
        bool from_new_window;  // phone numbers too
    };
    // The near misses matter: "httpsx" and "telx" begin like accepted schemes, so the whole scheme
    // has to match, while the upper-case rows must still pass. A bare path and an empty string
    // have no scheme and stay inside.
    const Case cases[] = {
        {"https://example.org/help", true, true},
        {"http://example.org/", true, true},
        {"HTTPS://example.org/", true, true},
        {"mailto:help@example.org", true, true},
        {"tel:+491234", false, true},
        {"TEL:+491234", false, true},
        {"file:///etc/passwd", false, false},
        {"smb://server/share", false, false},
        {"javascript:alert(1)", false, false},
        {"about:blank", false, false},
        {"httpsx://example.org/", false, false},
        {"telx:+491234", false, false},
        {"/help/help-en.html", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opens_outside(c.url), c.opens) << c.url;
        EXPECT_EQ(opens_outside_from_new_window(c.url), c.from_new_window) << c.url;
    }
}

}  // namespace
}  // namespace marvolin::desktop::host
