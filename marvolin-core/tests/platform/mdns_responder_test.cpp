/*
 * Sends one message of each Avahi level through the library's own log functions and checks what
 * arrives in the program's log.
 */
#include "platform/mdns_responder.hpp"

#include <gtest/gtest.h>

#include <avahi-core/log.h>

#include "support/log_targets.hpp"
#include "testing/log_capture.hpp"

namespace marvolin {
namespace {

// The library's messages keep their own level, under the target a filter names.
TEST(MdnsResponderLog, LibraryMessagesKeepTheirLevel) {
    // Must come before the first message, since Avahi otherwise writes to its default output and
    // the capture stays empty.
    route_responder_log();
    testing::LogCapture logs;
    avahi_log_error("e %d", 1);
    avahi_log_warn("w %d", 2);
    avahi_log_notice("n");
    avahi_log_info("i");
    avahi_log_debug("d");

    struct Seen {
        log::Level level;
        std::string message;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.target, log::target::dns_sd_library) << r.message;
        seen.push_back({r.level, r.message});
    }
    // Avahi's notice has no level of its own here and arrives as info. The numbers show that
    // format arguments are filled in before the message is passed on.
    EXPECT_EQ(seen, (std::vector<Seen>{{log::Level::error, "e 1"},
                                       {log::Level::warn, "w 2"},
                                       {log::Level::info, "n"},
                                       {log::Level::info, "i"},
                                       {log::Level::debug, "d"}}));
}

}  // namespace
}  // namespace marvolin
