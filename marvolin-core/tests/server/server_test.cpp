/*
 * Runs the real server on loopback ports and examines it from outside with curl, openssl and a TLS
 * test client. The tests cover binding, malformed and oddly framed requests, background expiry,
 * session tickets, connection limits and the exact form of answers on the wire. A test opens a
 * core state, prepares devices, sessions or options in it, binds the server and finally stops it.
 * Much of the server's work happens on runtime threads, so its effects are awaited or read from
 * the captured log.
 */
#include "server/server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "service/core_state.hpp"
#include "service/pairing_offer.hpp"
#include "storage/placement.hpp"
#include "support/time.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls_server.hpp"

namespace marvolin::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using namespace std::string_literals;
using tcp = asio::ip::tcp;

// Runs a shell command and returns what it printed, read until the pipe ends. The exit status is
// dropped, so callers judge by the text alone. In a pipeline the added redirection applies to the
// last command, which is openssl where the tests pipe echo into it.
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

bool can_connect(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    // With an error code passed in, a refused connection is an answer and not an exception.
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    return !ec;
}

// HTTP/1.1 keeps a connection open unless told otherwise, so a client can send this again and
// again on one connection. At 31 bytes it also fits the content-length used in one of the framing
// cases.
std::string get_info() {
    return "GET /info HTTP/1.1\r\nhost: x\r\n\r\n";
}

// Gives each test its own folder, log capture and runtime. A test binds through bind() and calls
// stop_server before it ends.
class ServerTest : public ::testing::Test {
protected:
    std::shared_ptr<CoreState> open() {
        // Loads whatever already lies in the data folder, so files a test wants found there must
        // be written before this call.
        auto state = service::open_core_state(dir / "data", Config{dir / "target", "PC"});
        EXPECT_TRUE(state);
        return *state;
    }
    // Pairs the phone whose certificate has FINGERPRINT.
    static void pair(CoreState& state, const std::string& fingerprint) {
        state.devices.with([&](DeviceStore& s) {
            s.devices.push_back(PairedDevice{fingerprint, "Pixel", "Pixel", "", {}});
        });
    }
    ServerHandle bind(std::shared_ptr<CoreState> state, std::uint16_t port,
                      ServerOptions options = {}) {
        auto handle =
            bind_server(runtime, std::move(state), asio::ip::address_v4::loopback(), port, options);
        EXPECT_TRUE(handle) << (handle ? "" : handle.error().text());
        return *handle;
    }

    // Sends BYTES over a TLS connection made with a certificate that is not paired, and returns
    // what came back until the service closed the connection.
    std::string send_as_stranger(std::uint16_t port, const std::string& bytes) {
        // Written on first use and kept, so repeated calls within one test come from the same
        // stranger.
        if (!stranger) {
            stranger = testing::write_client_certificate(dir / "stranger");
        }
        const fs::path request = dir / "request";
        testing::write_file(request, bytes);
        // The quiet option also keeps openssl from hanging up when its input ends, so it stays
        // until the server closes; the timeout bounds the wait if that does not happen. Its error
        // output is discarded, which lets callers expect the status line at the very start.
        std::string output =
            run("(timeout 30 openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(port) +
                " -cert " + stranger->cert.string() + " -key " + stranger->key.string() + " < " +
                request.string() + " 2>/dev/null)");
        return output;
    }

    testing::TempDir dir;
    std::optional<testing::ClientFiles> stranger;
    testing::LogCapture logs;
    // Declared last and therefore destroyed first, while the log capture and the folder still
    // exist.
    Runtime runtime{Runtime::Options{2, 2}};
};

TEST_F(ServerTest, TakenPreferredPortFallsBackToAnEphemeralOne) {
    asio::io_context io;
    // Port 0 lets the system pick a free port, and the acceptor keeps it occupied for the rest of
    // the test.
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t taken = holder.local_endpoint().port();
    auto state = open();
    auto handle = bind(state, taken);
    EXPECT_NE(handle.port(), taken);
    auto warnings = logs.with_message("preferred port unavailable, using ephemeral port");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(testing::LogCapture::field(warnings[0], "port"), std::to_string(taken));
    // The status has to carry the port really in use, since the preferred one is not the server's.
    EXPECT_EQ(state->status.current_status(), (ServerStatus{ServerStatus::Ready{handle.port()}}));
    stop_server(handle);
}

TEST_F(ServerTest, PortZeroTakesAnyPortWithoutWarning) {
    auto handle = bind(open(), 0);
    EXPECT_NE(handle.port(), 0);
    // Port 0 asks for any port, so getting one is not a fallback and must not be logged as one.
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
        // The -w format appends the protocol version and the status code after the body, so one
        // comparison covers all three. The -k option accepts the server's certificate without
        // checking it.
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
    // The input from echo ends at once, so openssl leaves after the handshake, whose summary is
    // all that is needed here.
    auto s_client =
        run("echo | openssl s_client -connect 127.0.0.1:" + std::to_string(handle.port()) +
            " -alpn h2 -cert " + client.cert.string() + " -key " + client.key.string());
    EXPECT_NE(s_client.find("ALPN protocol: h2"), std::string::npos) << s_client;
    EXPECT_NE(s_client.find("No client certificate CA names sent"), std::string::npos);
    // A client that offers nothing newer than TLS 1.2 is turned away during the handshake with a
    // protocol version alert.
    auto tls12 =
        run("echo | openssl s_client -tls1_2 -connect 127.0.0.1:" + std::to_string(handle.port()) +
            " -cert " + client.cert.string() + " -key " + client.key.string());
    EXPECT_NE(tls12.find("alert protocol version"), std::string::npos) << tls12;
    stop_server(handle);
}

// A chunk-size line that never ends, sent by a phone that is not paired to the one route open
// to it: once the line outgrows the read buffer's bound the request is answered and closed,
// where an unbounded buffer would wait for the line's end while holding every byte.
TEST_F(ServerTest, EndlessChunkLineFromAStrangerEndsWith400AndAClose) {
    auto handle = bind(open(), 0);
    // Zeros are valid hex digits and keep the size at zero, so neither a bad character nor an
    // overflow can end this line; its length alone can.
    auto output = send_as_stranger(
        handle.port(), "POST /pair HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n" +
                           std::string(1'000'000, '0'));
    EXPECT_TRUE(output.starts_with("HTTP/1.1 400 Bad Request\r\n")) << output;
    EXPECT_NE(output.find("Connection: close\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Failed to buffer the request body: framing line too long"),
              std::string::npos)
        << output;
    stop_server(handle);
}

TEST_F(ServerTest, MalformedRequestsAreAnsweredThenClosed) {
    // 17 KiB is 17,408 bytes, just over the header bound of 16,384.
    const std::string big(17 * 1024, 'a');
    // The case with the NUL byte uses the s suffix because a plain literal would be cut off at the
    // NUL. The large body is 3,000,000 bytes against a bound of 2,097,152.
    const struct {
        std::string_view name;
        std::string request;
        std::string_view status_line;
    } cases[] = {
        {"control byte in upload-offset",
         std::string("PATCH /uploads/x HTTP/1.1\r\nhost: x\r\nupload-offset: 0\x01\r\n\r\n"),
         "HTTP/1.1 400 Bad Request"},
        {"header section over 16 KiB",
         "GET /info HTTP/1.1\r\nhost: x\r\nx-big: " + big + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"endless request line", "GET /" + big, "HTTP/1.1 400 Bad Request"},
        {"bare LF line ends", "GET /info HTTP/1.1\nhost: x\n\n", "HTTP/1.1 400 Bad Request"},
        {"NUL in the path", "GET /in\0fo HTTP/1.1\r\nhost: x\r\n\r\n"s, "HTTP/1.1 400 Bad Request"},
        {"body over 2 MiB",
         "POST /pair HTTP/1.1\r\nhost: x\r\ncontent-length: 3000000\r\n\r\n" +
             std::string(3'000'000, '{'),
         "HTTP/1.1 413 Payload Too Large"},
    };
    auto handle = bind(open(), 0);
    for (const auto& c : cases) {
        auto output = send_as_stranger(handle.port(), c.request);
        EXPECT_TRUE(output.starts_with(std::string(c.status_line) + "\r\n"))
            << c.name << ": " << output;
        EXPECT_NE(output.find("Connection: close\r\n"), std::string::npos)
            << c.name << ": " << output;
    }
    // Index 5 is the body case, so the order of the table matters: a new case belongs after it.
    // Its answer must end in exactly this text right after the header block.
    auto too_large = send_as_stranger(handle.port(), cases[5].request);
    EXPECT_TRUE(
        too_large.ends_with("\r\n\r\nFailed to buffer the request body: length limit exceeded"))
        << too_large;
    stop_server(handle);
}

// A body framed any other way than by a length or by plain chunked coding has no length the
// client and we agree on: read as empty, it would be served as the next request. Such a
// request is refused and its connection closed, so the request hidden in its body never runs.
TEST_F(ServerTest, BodyFramingOtherThanLengthOrChunkedIsRefusedWithoutServingTheBody) {
    // The content-length of 31 is exactly the length of the GET request used as the body. Chunked
    // coding combined with a length is refused even though the length is right.
    const struct {
        std::string_view name;
        std::string fields;
        std::string_view status_line;
    } cases[] = {
        {"xchunked", "transfer-encoding: xchunked\r\n", "HTTP/1.1 400 Bad Request"},
        {"gzip", "transfer-encoding: gzip\r\n", "HTTP/1.1 501 Not Implemented"},
        {"identity", "transfer-encoding: identity\r\n", "HTTP/1.1 400 Bad Request"},
        {"chunked, identity", "transfer-encoding: chunked, identity\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"chunked and a length", "transfer-encoding: chunked\r\ncontent-length: 31\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"gzip and a length", "transfer-encoding: gzip\r\ncontent-length: 0\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    auto handle = bind(open(), 0);
    for (const auto& c : cases) {
        // The GET stands where the body begins, so a server that took the body for empty would
        // read it as a second request. The search below starts at index 1 to pass over the first
        // status line; another match would be a second answer.
        auto output = send_as_stranger(
            handle.port(), "POST /pair HTTP/1.1\r\nhost: x\r\n" + c.fields + "\r\n" + get_info());
        EXPECT_TRUE(output.starts_with(std::string(c.status_line) + "\r\n"))
            << c.name << ": " << output;
        EXPECT_NE(output.find("Connection: close\r\n"), std::string::npos)
            << c.name << ": " << output;
        // The hidden GET would have been answered 403: this certificate is not paired.
        EXPECT_EQ(output.find("HTTP/1.1", 1), std::string::npos) << c.name << ": " << output;
    }
    stop_server(handle);
}

TEST_F(ServerTest, StopEndsTheListenerAndTheTicker) {
    auto handle = bind(open(), 0);
    EXPECT_TRUE(can_connect(handle.port()));
    stop_server(handle);
    // Stopping twice is allowed, and the log check below shows that the second call does not
    // report another stop.
    stop_server(handle);
    // The listener may close a little after stop_server returns, so both effects are polled for.
    EXPECT_TRUE(eventually([&] { return !can_connect(handle.port()); }));
    EXPECT_TRUE(
        eventually([&] { return logs.with_message("Marvolin server stopped").size() == 1; }));
}

TEST_F(ServerTest, SessionThatExpiredMeanwhileGoesBeforeListening) {
    // The session's times keep their default values, which the server counts as expired. It is
    // saved before open() so that it arrives from disk like a leftover of an earlier run.
    UploadSession old;
    old.id = "old";
    old.device_fp = "fp";
    old.request.name = "a.jpg";
    old.request.hash = "h";
    SessionStore sessions{dir / "data" / "sessions.json", {old}};
    ASSERT_TRUE(save_sessions(sessions));
    auto handle = bind(open(), 0);
    // The records are fetched once, so that both searches return iterators into the same vector
    // and comparing them compares their order in the log.
    auto records = logs.records();
    auto at = [&](std::string_view message) {
        return std::find_if(records.begin(), records.end(),
                            [&](const log::Record& r) { return r.message == message; });
    };
    // Needed before the comparison, because a missing record would give the end iterator and a
    // misleading failure.
    ASSERT_NE(at("expired upload session removed"), records.end());
    EXPECT_LT(at("expired upload session removed"), at("Marvolin server listening"));
    stop_server(handle);
}

TEST_F(ServerTest, FirstPruneComesAtOnce) {
    ServerOptions options;
    // With an hour between prunes, a second one cannot come in time to make this test pass.
    options.prune_interval = std::chrono::hours(1);
    options.transfer_idle_limit = 1ms;
    auto state = open();
    // Reported before the server is bound, so that the very first prune finds a transfer that is
    // already stale.
    state->status.update_transfer_progress("u1", "Pixel", "a.jpg", 10, std::nullopt);
    std::this_thread::sleep_for(5ms);  // idle longer than the limit
    auto handle = bind(state, 0, options);
    EXPECT_TRUE(eventually([&] {
        return state->status.current_status() == ServerStatus{ServerStatus::Ready{handle.port()}};
    }));
    stop_server(handle);
}

TEST_F(ServerTest, TickerPrunesIdleTransfersAndExpiresSessions) {
    ServerOptions options;
    options.prune_interval = 20ms;
    options.transfer_idle_limit = 1ms;
    options.expiry_interval = 20ms;
    auto state = open();
    auto handle = bind(state, 0, options);
    // This transfer begins after binding, when the first prune may be over, so it takes a repeated
    // one to clear it.
    state->status.update_transfer_progress("u1", "Pixel", "a.jpg", 10, std::nullopt);
    EXPECT_TRUE(eventually([&] {
        return state->status.current_status() == ServerStatus{ServerStatus::Ready{handle.port()}};
    }));
    // The session has default times and so is expired from the start. It is added while the server
    // runs, which leaves its removal to the ticker and not to the cleanup at binding.
    state->sessions.with([](SessionStore& s) {
        UploadSession expired;
        expired.id = "late";
        s.sessions.push_back(expired);
    });
    EXPECT_TRUE(eventually(
        [&] { return state->sessions.with([](SessionStore& s) { return s.sessions.empty(); }); }));
    stop_server(handle);
}

// The server's tickets: a paired phone gets the library's two and its resumed session is still
// the paired phone; a certificate that is not paired gets none.
TEST_F(ServerTest, OnlyAPairedPhoneIsSentTicketsAndItsResumedSessionIsStillPaired) {
    auto phone = testing::write_client_certificate(dir / "phone");
    auto stranger = testing::write_client_certificate(dir / "stranger");
    auto state = open();
    pair(*state, phone.fingerprint);
    auto handle = bind(state, 0);
    const fs::path request = dir / "request";
    // Asking for a close makes the server end the connection, which is what lets openssl return.
    testing::write_file(request, "GET /info HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
    auto s_client = [&](const testing::ClientFiles& client, const std::string& session_args) {
        // Without -ign_eof openssl would hang up once the request file is read, possibly before
        // the answer. The quiet option is not used here because it would hide the ticket notices.
        return run("timeout 30 openssl s_client -ign_eof -connect 127.0.0.1:" +
                   std::to_string(handle.port()) + " -cert " + client.cert.string() + " -key " +
                   client.key.string() + " " + session_args + " < " + request.string());
    };
    auto tickets = [](const std::string& output) {
        std::size_t count = 0;
        // Each search resumes one character after the last match, so every notice counts once.
        for (auto at = output.find("New Session Ticket arrived"); at != std::string::npos;
             at = output.find("New Session Ticket arrived", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::string session = (dir / "phone.session").string();
    std::string first = s_client(phone, "-sess_out " + session);
    EXPECT_NE(first.find("200 OK"), std::string::npos) << first;
    EXPECT_EQ(tickets(first), 2u) << first;
    // Reused shows that no full handshake took place, and 200 shows that the server still knows
    // the phone by its certificate. A resumption that lost the certificate would not be answered
    // as paired.
    std::string resumed = s_client(phone, "-sess_in " + session);
    EXPECT_NE(resumed.find("Reused, TLSv1.3"), std::string::npos) << resumed;
    EXPECT_NE(resumed.find("200 OK"), std::string::npos) << resumed;

    std::string unpaired = s_client(stranger, "");
    EXPECT_NE(unpaired.find("403 Forbidden"), std::string::npos) << unpaired;
    EXPECT_EQ(tickets(unpaired), 0u) << unpaired;
    stop_server(handle);
}

// The stranger's close marks the time: the phone was idle longer than the limit by then. The
// limit runs from the stranger's handshake, so it is wide enough that a loaded machine does not
// hold its request back past it.
TEST_F(ServerTest, PairedPhoneStaysConnectedWhileIdleAStrangerDoesNot) {
    auto phone = testing::write_client_certificate(dir / "phone");
    auto stranger = testing::write_client_certificate(dir / "stranger");
    auto state = open();
    pair(*state, phone.fingerprint);
    ServerOptions options;
    // Just the strangers' limit is shortened; the phone keeps the default.
    options.connection.stranger_limits.idle = 500ms;
    auto handle = bind(state, 0, options);
    // The phone connects and is answered first, so its idle time begins before the stranger's.
    testing::TlsClient phone_connection(handle.port(), phone);
    phone_connection.send(get_info());
    // The answer's JSON ends in a closing brace, so reading up to it leaves nothing over for the
    // next read on this connection.
    EXPECT_NE(phone_connection.read_until("}").find("200 OK"), std::string::npos);
    testing::TlsClient stranger_connection(handle.port(), stranger);
    stranger_connection.send(get_info());
    EXPECT_NE(stranger_connection.read_until("}").find("403 Forbidden"), std::string::npos);
    EXPECT_TRUE(stranger_connection.closed_by_server());
    // Sent on the old connection, so a 200 means it survived the wait.
    phone_connection.send(get_info());
    EXPECT_NE(phone_connection.read_until("}").find("200 OK"), std::string::npos);
    stop_server(handle);
}

TEST_F(ServerTest, StrangerPastTheCapClosesTheOneIdleTheLongest) {
    auto stranger = testing::write_client_certificate(dir / "stranger");
    ServerOptions options;
    options.max_stranger_connections = 4;
    auto handle = bind(open(), 0, options);
    // Each answered request makes sure the server counts that connection, in this order.
    std::vector<std::unique_ptr<testing::TlsClient>> connections;
    // Connections stay in the vector, because dropping one would close it and free a place.
    auto connect = [&] {
        connections.push_back(std::make_unique<testing::TlsClient>(handle.port(), stranger));
        connections.back()->send(get_info());
        return connections.back()->read_until("}");
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(connect().find("403 Forbidden"), std::string::npos) << i;
    }
    // The first one turns busy and idle again: the second has been idle the longest now.
    connections[0]->send(get_info());
    // Reading the answer to its end matters: from then on this connection is idle again, and the
    // order from longest idle is 1, 2, 3, 0.
    connections[0]->read_until("}");
    EXPECT_NE(connect().find("403 Forbidden"), std::string::npos);
    EXPECT_TRUE(connections[1]->closed_by_server());
    // The refreshed connection, one that was left alone and the newcomer all still answer, so a
    // single place was freed.
    for (std::size_t i : {0u, 2u, 4u}) {
        connections[i]->send(get_info());
        EXPECT_NE(connections[i]->read_until("}").find("403 Forbidden"), std::string::npos) << i;
    }
    stop_server(handle);
}

// Strangers that hold their requests open, one byte at a time, take every place: a new phone
// still pairs, in the place of the stranger whose request has run the longest.
TEST_F(ServerTest, NewPhonePairsWhileEveryStrangerHoldsARequestOpen) {
    auto stranger = testing::write_client_certificate(dir / "stranger");
    auto phone = testing::write_client_certificate(dir / "phone");
    auto state = open();
    ServerOptions options;
    options.max_stranger_connections = 3;
    options.connection.stranger_limits.request = 60s;  // so that only a newcomer frees a place
    auto handle = bind(state, 0, options);
    std::vector<std::unique_ptr<testing::TlsClient>> strangers;
    for (int i = 0; i < 3; ++i) {
        strangers.push_back(std::make_unique<testing::TlsClient>(handle.port(), stranger));
        // The interim 100 Continue tells the client that its body is wanted, which makes it a
        // visible sign that the request is under way.
        strangers.back()->send(
            "POST /pair HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: "
            "100\r\n\r\n");
        // The handler has begun to read the body.
        ASSERT_NE(strangers.back()->read_until("100 Continue").find("100 Continue"),
                  std::string::npos);
        // One byte of the promised 100 leaves the request unfinished, so none of these connections
        // counts as idle.
        strangers.back()->send("{");
    }
    // The token is made once every place is taken, so the newcomer has a valid offer and lacks
    // nothing but a connection.
    const std::string body = R"({"v":1,"token":")" +
                             service::start_pairing(*state, handle.port()).token +
                             R"(","device_name":"Pixel"})";
    testing::TlsClient newcomer(handle.port(), phone);
    newcomer.send("POST /pair HTTP/1.1\r\nhost: x\r\ncontent-length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    auto answer = newcomer.read_until("}");
    EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("device_name":"Pixel")"), std::string::npos) << answer;
    // The strangers came one after another, each waiting for its 100 Continue, so the first holds
    // the oldest request.
    EXPECT_TRUE(strangers[0]->closed_by_server());
    stop_server(handle);
}

// A paired client with one upload session of 100 bytes, none of them received yet.
class WireTest : public ServerTest {
protected:
    static constexpr std::string_view kId = "7a6e0c1d2b3f4a5e6d7c8b9a0f1e2d3c";

    void SetUp() override {
        client = testing::write_client_certificate(dir / "client");
        auto state = open();
        pair(*state, client.fingerprint);
        // Placed straight into the store, because an announced session would get an id of the
        // server's choosing and the tests need a known one.
        state->sessions.with([&](SessionStore& s) {
            UploadSession session;
            session.id = std::string(kId);
            session.device_fp = client.fingerprint;
            session.request.name = "a.jpg";
            session.request.size = 100;
            session.request.hash = "h";
            // Both times are set to now; left at their defaults, the session would be removed as
            // expired when the server is bound.
            session.created_at = session.last_progress = unix_seconds(state->clock->system_now());
            s.sessions.push_back(session);
        });
        ASSERT_TRUE(storage::ensure_temp_dir(dir / "target"));
        // The server takes the offset from this file, so the empty file stands for 0 of 100 bytes.
        // Without it the session could not be resumed.
        testing::write_file(storage::temp_dir_path(dir / "target", kId), "");
        // Comes last, since the device, the session and its file must be in place before the first
        // request.
        handle = bind(state, 0);
    }
    void TearDown() override { stop_server(handle); }

    // curl's answer, header block included.
    std::string curl(const std::string& version, const std::string& args, const std::string& path) {
        return run("curl -sS -k -i " + version + " --cert " + client.cert.string() + " --key " +
                   client.key.string() + " " + args + " " + origin() + path);
    }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(handle.port()); }

    testing::ClientFiles client;
    ServerHandle handle;
};

// Lets one expectation serve both versions: HTTP/2 field names are lower case, while HTTP/1.1 does
// not care. The parameter is an unsigned char because tolower is undefined for negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST_F(WireTest, EmptyAnswerOverHttp1HasNoLength) {
    auto output = curl("--http1.1", "-X PATCH -H 'upload-offset: 0' --data-binary @/dev/null",
                       "/uploads/" + std::string(kId));
    // The whole answer is compared, so any further header field, a content-length included, fails
    // the test.
    EXPECT_EQ(output, "HTTP/1.1 204 No Content\r\nupload-offset: 0\r\n\r\n");
}

TEST_F(WireTest, RequestFormsOverBothVersions) {
    const std::string id(kId);
    const std::string patch = "-X PATCH --data-binary @/dev/null ";
    struct Case {
        std::string what;
        std::string args;
        std::string path;
        std::string status;  // the answer's status code
        std::string expect;  // in the lower-cased answer
        std::string absent;  // not in it
    };
    // %37 is the digit 7, the first character of the id, so the decoded path names the real
    // session. %ff cannot begin a UTF-8 character, which makes that id a bad request and not an
    // unknown one. The padded 42 gets 409 and not 400, so it was trimmed, read as a number and
    // compared with the real offset of 0.
    const std::vector<Case> cases = {
        {"204 without a length", patch + "-H 'upload-offset: 0'", "/uploads/" + id, "204",
         "upload-offset: 0", "content-length"},
        {"trailing space", patch + "-H 'upload-offset: 0 '", "/uploads/" + id, "204",
         "upload-offset: 0", ""},
        {"trailing tab", patch + "-H 'upload-offset: 0\t'", "/uploads/" + id, "204",
         "upload-offset: 0", ""},
        {"padded offset reaches the offset check", patch + "-H 'upload-offset: 42 '",
         "/uploads/" + id, "409", R"("offset":0)", ""},
        {"percent-encoded id", "", "/uploads/%37" + id.substr(1), "200", R"("size":100)", ""},
        {"encoded id that is not text", "", "/uploads/%ff" + id.substr(2), "400", "", ""},
        {"405 lists the methods", "-X DELETE", "/uploads/" + id, "405", "allow: get, patch", ""},
    };
    for (std::string version : {"--http1.1", "--http2"}) {
        // curl writes the version of HTTP/2 without a minor number.
        const std::string status_line = version == "--http2" ? "http/2 " : "http/1.1 ";
        for (const auto& c : cases) {
            auto output = lower(curl(version, c.args, c.path));
            EXPECT_TRUE(output.starts_with(status_line + c.status)) << c.what << "\n" << output;
            EXPECT_NE(output.find(c.expect), std::string::npos) << c.what << "\n" << output;
            if (!c.absent.empty()) {
                EXPECT_EQ(output.find(c.absent), std::string::npos) << c.what << "\n" << output;
            }
        }
    }
    // Only HTTP/1.1 has the absolute form.
    auto absolute = curl("--http1.1", "--request-target " + origin() + "/info", "/info");
    // The request line carried the full URL in place of the path, and it still reached the info
    // route.
    EXPECT_TRUE(absolute.starts_with("HTTP/1.1 200")) << absolute;
}

}  // namespace
}  // namespace marvolin::server
