#include "server/server.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "service/core_state.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls_server.hpp"

namespace marvolin::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
    }
    ::pclose(pipe);
    return output;
}

// Polls CONDITION for up to five seconds.
template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

bool can_connect(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    return !ec;
}

class ServerTest : public ::testing::Test {
protected:
    std::shared_ptr<CoreState> open() {
        auto state = service::open_core_state(dir / "data", Config{dir / "target", "PC"});
        EXPECT_TRUE(state);
        return *state;
    }
    ServerHandle bind(std::shared_ptr<CoreState> state, std::uint16_t port,
                      ServerOptions options = {}) {
        auto handle =
            bind_server(runtime, std::move(state), asio::ip::address_v4::loopback(), port, options);
        EXPECT_TRUE(handle) << (handle ? "" : handle.error().text());
        return *handle;
    }

    testing::TempDir dir;
    testing::LogCapture logs;
    Runtime runtime{Runtime::Options{2, 2}};
};

TEST_F(ServerTest, TakenPreferredPortFallsBackToAnEphemeralOne) {
    asio::io_context io;
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t taken = holder.local_endpoint().port();
    auto state = open();
    auto handle = bind(state, taken);
    EXPECT_NE(handle.port(), taken);
    auto warnings = logs.with_message("preferred port unavailable, using ephemeral port");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(testing::LogCapture::field(warnings[0], "port"), std::to_string(taken));
    EXPECT_EQ(state->status.current_status(), (ServerStatus{ServerStatus::Ready{handle.port()}}));
    stop_server(handle);
}

TEST_F(ServerTest, PortZeroTakesAnyPortWithoutWarning) {
    auto handle = bind(open(), 0);
    EXPECT_NE(handle.port(), 0);
    EXPECT_TRUE(logs.with_message("preferred port unavailable, using ephemeral port").empty());
    auto listening = logs.with_message("Marvolin server listening");
    ASSERT_EQ(listening.size(), 1u);
    EXPECT_EQ(testing::LogCapture::field(listening[0], "local_addr"),
              "127.0.0.1:" + std::to_string(handle.port()));
    stop_server(handle);
}

TEST_F(ServerTest, OutsideClientsReachTheRouterOverBothVersions) {
    auto client = testing::write_client_certificate(dir / "client");
    auto handle = bind(open(), 0);
    for (std::string version : {"--http1.1", "--http2"}) {
        auto output =
            run("curl -sS -k " + version + " --cert " + client.cert.string() + " --key " +
                client.key.string() + " -w ' %{http_version} %{http_code}' https://127.0.0.1:" +
                std::to_string(handle.port()) + "/info");
        EXPECT_EQ(
            output,
            R"({"error":"not_paired","message":"Dieses Gerät ist mit diesem PC nicht verbunden."} )" +
                std::string(version == "--http2" ? "2" : "1.1") + " 403")
            << version;
    }
    auto s_client =
        run("echo | openssl s_client -connect 127.0.0.1:" + std::to_string(handle.port()) +
            " -alpn h2 -cert " + client.cert.string() + " -key " + client.key.string());
    EXPECT_NE(s_client.find("ALPN protocol: h2"), std::string::npos) << s_client;
    EXPECT_NE(s_client.find("No client certificate CA names sent"), std::string::npos);
    auto tls12 =
        run("echo | openssl s_client -tls1_2 -connect 127.0.0.1:" + std::to_string(handle.port()) +
            " -cert " + client.cert.string() + " -key " + client.key.string());
    EXPECT_NE(tls12.find("alert protocol version"), std::string::npos) << tls12;
    stop_server(handle);
}

TEST_F(ServerTest, StopEndsTheListenerAndTheTicker) {
    auto handle = bind(open(), 0);
    EXPECT_TRUE(can_connect(handle.port()));
    stop_server(handle);
    stop_server(handle);
    EXPECT_TRUE(eventually([&] { return !can_connect(handle.port()); }));
    EXPECT_TRUE(
        eventually([&] { return logs.with_message("Marvolin server stopped").size() == 1; }));
}

TEST_F(ServerTest, SessionThatExpiredMeanwhileGoesBeforeListening) {
    UploadSession old;
    old.id = "old";
    old.device_fp = "fp";
    old.name = "a.jpg";
    old.hash = "h";
    SessionStore sessions{dir / "data" / "sessions.json", {old}};
    ASSERT_TRUE(save_sessions(sessions));
    auto handle = bind(open(), 0);
    auto records = logs.records();
    auto at = [&](std::string_view message) {
        return std::find_if(records.begin(), records.end(),
                            [&](const log::Record& r) { return r.message == message; });
    };
    ASSERT_NE(at("expired upload session removed"), records.end());
    EXPECT_LT(at("expired upload session removed"), at("Marvolin server listening"));
    stop_server(handle);
}

TEST_F(ServerTest, TickerPrunesIdleTransfersAndExpiresSessions) {
    ServerOptions options;
    options.prune_interval = 20ms;
    options.transfer_idle_limit = 1ms;
    options.expiry_interval = 20ms;
    auto state = open();
    auto handle = bind(state, 0, options);
    state->status.update_transfer_progress("u1", "Pixel", "a.jpg", 10, std::nullopt);
    EXPECT_TRUE(eventually([&] {
        return state->status.current_status() == ServerStatus{ServerStatus::Ready{handle.port()}};
    }));
    state->sessions.with([](SessionStore& s) {
        UploadSession expired;
        expired.id = "late";
        s.sessions.push_back(expired);
    });
    EXPECT_TRUE(eventually(
        [&] { return state->sessions.with([](SessionStore& s) { return s.sessions.empty(); }); }));
    stop_server(handle);
}

}  // namespace
}  // namespace marvolin::server
