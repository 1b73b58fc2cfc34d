/*
 * Sends requests through the router inside a test service and checks which refusal wins. An
 * unknown path is answered before pairing is looked at, pairing is checked before the handler sees
 * an upload id, and a missing client fingerprint fails even on the open pairing route. The phone's
 * identity is passed in with each call, so no TLS is involved.
 */
#include "server/router.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service/core_state.hpp"
#include "testing/service.hpp"

namespace marvolin::server {
namespace {

using testing::kPhone;
using testing::kStranger;

class RouterTest : public ::testing::Test, public testing::ServiceFixture {};

TEST_F(RouterTest, PairedRoutesNeedAPairedPhone) {
    const std::string not_paired =
        R"({"error":"not_paired","message":"Dieses Gerät ist mit diesem PC nicht verbunden."})";
    // No session is called abc, so a 403 instead of a 404 shows that pairing is checked before the
    // id is looked up.
    for (auto [method, path] : {std::pair{"GET", "/info"},
                                {"GET", "/manifest"},
                                {"POST", "/uploads"},
                                {"GET", "/uploads/abc"},
                                {"PATCH", "/uploads/abc"}}) {
        auto denied = call(method, path, "", kStranger);
        EXPECT_EQ(denied.status, 403) << path;
        EXPECT_EQ(denied.body, not_paired);
    }
    // Pairing is open to every phone: the handler itself refuses the empty body.
    EXPECT_EQ(call("POST", "/pair", "", kStranger).status, 400);

    // A phone removed by the user is refused on its next request.
    state->devices.with([](DeviceStore& store) { store.devices.clear(); });
    // The device list is consulted for each request, so the removal needs no restart.
    EXPECT_EQ(call("GET", "/info", "", kPhone).status, 403);
}

TEST_F(RouterTest, TheUploadIdSegmentReachesTheHandler) {
    const std::string announced =
        nlohmann::json{{"name", "IMG_1.jpg"}, {"size", 3}, {"hash", testing::content_hash("abc")}}
            .dump();
    auto created = call("POST", "/uploads", announced);
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = nlohmann::json::parse(created.body).value("upload_id", "");
    auto status = call("GET", "/uploads/" + id);
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, R"({"offset":0,"size":3})");
    // One extra character in front makes it another id: the handler gets the whole segment.
    EXPECT_EQ(call("GET", "/uploads/x" + id).status, 404);
}

TEST_F(RouterTest, UnknownPathsAndMethods) {
    const std::string not_found = R"({"error":"not_found","message":"Unbekannter Endpunkt."})";
    // A trailing slash makes a different path and is not folded away. The caller is not paired,
    // yet gets 404 and not 403.
    for (std::string path : {"/", "/info/", "/uploads/", "/uploads/a/b", "/pair/x"}) {
        auto r = call("GET", path, "", kStranger);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, not_found);
    }
    auto wrong_method = call("DELETE", "/info");
    EXPECT_EQ(wrong_method.status, 405);
    EXPECT_EQ(wrong_method.body, "");
}

TEST_F(RouterTest, MissingFingerprintIsAWiringFault) {
    // Pairing is open to strangers but still needs to know whose certificate is asking, so it
    // fails like a paired route.
    for (auto [method, path] : {std::pair{"GET", "/info"}, {"POST", "/pair"}}) {
        auto r = call(method, path, "", std::nullopt);
        EXPECT_EQ(r.status, 500) << path;
        EXPECT_NE(r.body.find("marvolin_core::server::ClientFingerprint"), std::string::npos);
    }
}

}  // namespace
}  // namespace marvolin::server
