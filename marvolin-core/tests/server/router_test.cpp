#include "server/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "service/core_state.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::server {
namespace {

constexpr std::string_view kPaired = "paired-fingerprint-aaaaaaaaaaaaaaaaaaaaaaaaaa";

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto state = service::open_core_state(dir / "data", Config{dir / "target", "PC"});
        ASSERT_TRUE(state);
        state_ = *state;
        state_->devices.with([](DeviceStore& store) {
            store.devices.push_back(PairedDevice{std::string(kPaired), "Pixel", "Pixel", "", {}});
        });
        auto echo = [](std::string name) {
            return [name](const ServiceContext&, Request& r, const std::string&,
                          std::string param) -> asio::awaitable<HandlerResult> {
                co_return Response::text(200, name + " " + r.method + " " + param);
            };
        };
        router_ = std::make_unique<Router>(
            ServiceContext{state_, nullptr},
            std::vector<Route>{{"GET", "/info", true, echo("info")},
                               {"GET", "/uploads/{upload_id}", true, echo("status")},
                               {"PATCH", "/uploads/{upload_id}", true, echo("chunk")},
                               {"POST", "/pair", false, echo("pair")}});
    }

    Response call(std::string method, std::string path, std::optional<std::string_view> fp) {
        Request r;
        r.method = std::move(method);
        r.path = std::move(path);
        if (fp) {
            r.client_fingerprint = std::string(*fp);
        }
        asio::io_context io;
        auto result = asio::co_spawn(io, router_->handle(std::move(r)), asio::use_future);
        io.run();
        return result.get();
    }

    testing::TempDir dir;
    std::shared_ptr<CoreState> state_;
    std::unique_ptr<Router> router_;
};

TEST_F(RouterTest, PairedRoutesNeedAPairedPhone) {
    const std::string not_paired =
        R"({"error":"not_paired","message":"Dieses Gerät ist mit diesem PC nicht verbunden."})";
    for (auto [method, path] :
         {std::pair{"GET", "/info"}, {"GET", "/uploads/abc"}, {"PATCH", "/uploads/abc"}}) {
        auto denied = call(method, path, "stranger");
        EXPECT_EQ(denied.status, 403) << path;
        EXPECT_EQ(denied.body, not_paired);
    }
    EXPECT_EQ(call("PATCH", "/uploads/abc", kPaired).body, "chunk PATCH abc");
    EXPECT_EQ(call("POST", "/pair", "stranger").body, "pair POST ");

    // A phone removed by the user is refused on its next request.
    state_->devices.with([](DeviceStore& store) { store.devices.clear(); });
    EXPECT_EQ(call("GET", "/info", kPaired).status, 403);
}

TEST_F(RouterTest, UnknownPathsAndMethods) {
    const std::string not_found = R"({"error":"not_found","message":"Unbekannter Endpunkt."})";
    for (std::string path : {"/", "/info/", "/uploads/", "/uploads/a/b", "/pair/x"}) {
        auto r = call("GET", path, "stranger");
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, not_found);
    }
    EXPECT_EQ(call("DELETE", "/info", kPaired).status, 405);
}

TEST_F(RouterTest, MissingFingerprintIsAWiringFault) {
    auto r = call("GET", "/info", std::nullopt);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("marvolin_core::server::ClientFingerprint"), std::string::npos);
}

}  // namespace
}  // namespace marvolin::server
