/*
 * Tests GET /manifest, which lists the caller's stored files as one JSON object per line and notes
 * when the phone was last seen. The tests prepare the index or the data folder first, send the
 * request, and then compare the exact text, the headers, the device list and the log. A failure to
 * save the time must not disturb the reply, whereas an unreadable index does turn it into an
 * error.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/handlers/handlers.hpp"
#include "service/core_state.hpp"
#include "support/log.hpp"
#include "testing/log_capture.hpp"
#include "testing/service.hpp"

namespace marvolin::server {
namespace {

using ::testing::SizeIs;

const std::string kPhone(testing::kPhone);

class ManifestTest : public ::testing::Test, public testing::ServiceFixture {
protected:
    Response manifest() { return call("GET", "/manifest"); }

    std::optional<std::string> last_seen() {
        // Reads the first paired device, which is the phone that call() uses by default. The value
        // is nullopt until a manifest request has succeeded.
        return state->devices.with([](DeviceStore& s) { return s.devices[0].last_seen; });
    }

    static std::optional<std::string> header(const Response& r, std::string_view name) {
        for (const auto& [key, value] : r.headers) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    }
};

TEST_F(ManifestTest, NothingStoredGivesAnEmptyBody) {
    Response r = manifest();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(header(r, "x-manifest-count"), "0");
    EXPECT_EQ(header(r, "content-type"), "application/x-ndjson; charset=utf-8");
}

TEST_F(ManifestTest, OneLinePerEntryWithNameSizeAndHashOnly) {
    ASSERT_TRUE(state->index.with([&](IndexStore& s) {
        // The second entry has a quoted name and the largest 64-bit size, to show that quotes are
        // escaped and that the number keeps all its digits. The path, the capture time and the
        // album-like last field must not appear in the reply.
        return set_index_entries(s, kPhone,
                                 {IndexEntry{"IMG_1.jpg", 5, "h1", dir / "target" / "a",
                                             "2024-05-01T10:00:00", "Urlaub"},
                                  IndexEntry{"Übersicht \"2\".png", 18446744073709551615u, "h2",
                                             dir / "target" / "b", std::nullopt, std::nullopt}});
    }));
    Response r = manifest();
    EXPECT_EQ(r.status, 200);
    // The literal is split after \x9c because the following "be" would otherwise be read as
    // further hexadecimal digits.
    EXPECT_EQ(r.body,
              "{\"name\":\"IMG_1.jpg\",\"size\":5,\"hash\":\"h1\"}\n"
              "{\"name\":\"\xc3\x9c"
              "bersicht \\\"2\\\".png\",\"size\":18446744073709551615,"
              "\"hash\":\"h2\"}\n");
    EXPECT_EQ(header(r, "x-manifest-count"), "2");
}

TEST_F(ManifestTest, RecordsTheLastSeenTimeAtMostHourly) {
    manifest();
    const auto first = last_seen();
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(testing::read_file(dir / "data" / "paired_devices.json").find(*first),
              std::string::npos);

    // 3599 seconds after the first record nothing changes; one more second makes it 3600, and the
    // time is written again.
    clock->advance(std::chrono::seconds(3599));
    manifest();
    EXPECT_EQ(last_seen(), first);

    clock->advance(std::chrono::seconds(1));
    manifest();
    EXPECT_NE(last_seen(), first);
}

TEST_F(ManifestTest, AnUnwritableDeviceListDoesNotFailTheReply) {
    testing::LogCapture logs;
    // A folder with content occupies the path of the temporary file, so the device list cannot be
    // written there.
    std::filesystem::create_directories(dir / "data" / "paired_devices.json.tmp" / "x");
    Response r = manifest();
    EXPECT_EQ(r.status, 200);
    auto events = logs.with_message("last_seen not saved");
    ASSERT_THAT(events, SizeIs(1));
    EXPECT_EQ(events[0].level, log::Level::debug);
    EXPECT_EQ(events[0].target, "marvolin_core::server::handlers");
    EXPECT_TRUE(testing::LogCapture::field(events[0], "error").has_value());
}

TEST_F(ManifestTest, AnUnreadableIndexIsInternalLoggedOnceAndTriedAgainNextTime) {
    testing::LogCapture logs;
    const auto file = dir / "data" / "index" / (kPhone + ".json");
    // The text breaks off after 9 characters, which is the column named in the error.
    testing::write_file(file, "[{\"name\":");
    Response r = manifest();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body,
              R"({"error":"internal","message":"EOF while parsing a value at line 1 column 9"})");
    EXPECT_EQ(last_seen(), std::nullopt);
    // The second request reads the file again and fails alike, but the warning is not repeated.
    EXPECT_EQ(manifest().body, r.body);
    auto events = logs.with_message("could not read index file");
    ASSERT_THAT(events, SizeIs(1));
    EXPECT_EQ(events[0].level, log::Level::warn);
    EXPECT_EQ(events[0].target, "marvolin_core::server::handlers");
    EXPECT_EQ(testing::LogCapture::field(events[0], "path"), file.string());
    EXPECT_EQ(testing::LogCapture::field(events[0], "error"),
              "EOF while parsing a value at line 1 column 9");

    // A repaired file is picked up without a restart, because the failure was not remembered as
    // the result.
    testing::write_file(file, "[]");
    EXPECT_EQ(manifest().status, 200);
}

}  // namespace
}  // namespace marvolin::server
