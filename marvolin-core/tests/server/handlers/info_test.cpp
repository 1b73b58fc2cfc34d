/*
 * Checks the reply of GET /info, both through the router and by calling the handler and the JSON
 * writer directly. The exact text matters here: the order of the keys, the compact form, and that
 * absent values are left out instead of being written as null.
 */
#include "server/handlers/info.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/handlers/handlers.hpp"
#include "service/core_state.hpp"
#include "testing/service.hpp"

namespace marvolin::server {
namespace {

using testing::kPhone;

class InfoTest : public ::testing::Test, public testing::ServiceFixture {};

TEST_F(InfoTest, NamesTheCallersFolderAndTheServer) {
    Response r = call("GET", "/info");
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].second, "application/json");

    // The ordered variant keeps the keys as they were sent; plain json would sort them and hide a
    // changed order.
    auto reply = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"stored_at", "v", "min_client_protocol",
                                              "app_version", "server_name", "free_space_bytes"}));
    EXPECT_EQ(reply["stored_at"], (dir / "target" / "Pixel 8").string());
    EXPECT_EQ(reply["v"], 1);
    EXPECT_EQ(reply["min_client_protocol"], 1);
    EXPECT_EQ(reply["app_version"], "1.0.12");
    EXPECT_EQ(reply["server_name"], "Büro-PC");
    EXPECT_GT(reply["free_space_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(r.body, reply.dump());  // compact
}

TEST_F(InfoTest, APhoneRemovedMidRequestGetsNoFolder) {
    // The router saw the phone paired; the handler no longer finds it.
    Request request = this->request("GET", "/info", nullptr, testing::kStranger);
    // Called without the router, which would refuse an unpaired phone. The dereference expects a
    // reply and not an error.
    auto r = *run(handle_info(ctx, request, std::string(testing::kStranger), ""));
    EXPECT_EQ(r.status, 200);
    // The text starts with "v", so stored_at, which otherwise comes first, is missing.
    EXPECT_EQ(r.body.rfind(R"({"v":1,"min_client_protocol":1,"app_version":"1.0.12",)", 0), 0u)
        << r.body;
}

TEST(InfoReply, LeavesOutAbsentValues) {
    // The two nullopt values are the folder and the app version.
    EXPECT_EQ(info_reply_json(InfoReply{std::nullopt, 1, 1, std::nullopt, "PC", 42}),
              R"({"v":1,"min_client_protocol":1,"server_name":"PC","free_space_bytes":42})");
}

}  // namespace
}  // namespace marvolin::server
