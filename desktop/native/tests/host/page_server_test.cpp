/*
 * Checks page_request, which strips the program's own origin from a URL and returns the remainder,
 * or nullopt when the origin is different.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "host/window_host_factory.hpp"

namespace marvolin::desktop::host {
namespace {

TEST(PageRequest, IsWhatFollowsOurOriginAndNothingForAnyOther) {
    struct Case {
        std::string_view url;
        std::optional<std::string_view> request;
    };
    // An empty request and nullopt are different answers: the bare origin gives "", which is still
    // ours. "localhostile" begins with the same characters as our origin but is another host, so a
    // plain prefix match would wrongly accept it.
    const Case cases[] = {
        {"marvolin://localhost", ""},
        {"marvolin://localhost/", "/"},
        {"marvolin://localhost/help/help-en.html?start=firewall",
         "/help/help-en.html?start=firewall"},
        {"marvolin://localhost?start=a", "?start=a"},
        {"marvolin://localhost#settings", "#settings"},
        {"marvolin://localhostile/index.html", std::nullopt},
        {"marvolin://other/index.html", std::nullopt},
        {"http://localhost/index.html", std::nullopt},
        {"marvolin:", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_request(c.url), c.request) << c.url;
    }
}

}  // namespace
}  // namespace marvolin::desktop::host
