#include "server/connection.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "server/http2.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_sleeper.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls_server.hpp"

namespace marvolin::server {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::ClientFiles;
using testing::eventually;
using testing::LogCapture;
using testing::TempDir;
using testing::TestTlsServer;

struct CommandResult {
    int exit_code = -1;
    std::string output;  // standard output and standard error
};

CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        result.output.append(buffer, n);
    }
    int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// What the handlers saw, for the test thread to check.
struct Seen {
    std::mutex mutex;
    std::vector<Request> requests;  // bodies dropped
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};

    void record(const Request& request) {
        std::lock_guard lock(mutex);
        requests.push_back(Request{request.method, request.path, request.headers,
                                   request.client_fingerprint, nullptr});
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

struct BodyCount {
    std::size_t bytes = 0;
    std::size_t chunks = 0;
    std::size_t largest_chunk = 0;
    std::string failure;
};

asio::awaitable<BodyCount> count_body(BodyStream& body) {
    BodyCount count;
    for (;;) {
        BodyRead read = co_await body.next(10s);
        if (read.kind == BodyRead::Kind::end) {
            co_return count;
        }
        if (read.kind != BodyRead::Kind::data) {
            count.failure = read.error.empty() ? "timeout" : read.error;
            co_return count;
        }
        count.bytes += read.data.size();
        ++count.chunks;
        count.largest_chunk = std::max(count.largest_chunk, read.data.size());
    }
}

// Answers "<bytes> <chunks>" after reading the whole body.
Handler counting_handler(Seen& seen) {
    return [&seen](Request request) -> asio::awaitable<Response> {
        seen.record(request);
        BodyCount count = co_await count_body(*request.body);
        co_return Response::text(200,
                                 std::to_string(count.bytes) + " " + std::to_string(count.chunks));
    };
}

std::string curl(const ClientFiles& client, const std::string& arguments) {
    return "curl -sS -k --http1.1 --cert " + client.cert.string() + " --key " +
           client.key.string() + " " + arguments;
}

class ConnectionTest : public ::testing::Test {
protected:
    TempDir dir;
    ClientFiles client = testing::write_client_certificate(dir.path());
    Seen seen;
    LogCapture logs;

    std::filesystem::path body_file(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(i * 7 + 3);
        }
        auto path = dir / "body.bin";
        testing::write_file(path, bytes);
        return path;
    }

    std::vector<std::string> connection_errors() {
        std::vector<std::string> out;
        for (const auto& r : logs.with_message("connection ended with error")) {
            out.push_back(LogCapture::field(r, "error").value_or(""));
        }
        return out;
    }
};

TEST_F(ConnectionTest, Http1KeepAliveServesTwoRequestsOnOneConnectionWithTheFingerprint) {
    TestTlsServer server(counting_handler(seen));
    auto result = run(curl(client, server.url("/first?x=1") + " " + server.url("/second")));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output, "0 00 0");
    EXPECT_EQ(server.connections(), 1);
    ASSERT_EQ(seen.count(), 2u);
    EXPECT_EQ(seen.requests[0].path, "/first");
    EXPECT_EQ(seen.requests[1].path, "/second");
    for (const auto& request : seen.requests) {
        EXPECT_EQ(request.client_fingerprint, client.fingerprint);
        EXPECT_EQ(request.header("User-Agent").value_or("").substr(0, 5), "curl/");
    }
    auto established = logs.with_message("TLS connection established");
    ASSERT_EQ(established.size(), 1u);
    EXPECT_EQ(LogCapture::field(established[0], "fingerprint"), log::quoted(client.fingerprint));
    EXPECT_TRUE(connection_errors().empty());
}

TEST_F(ConnectionTest, Http1StreamsLargeBodiesInChunks) {
    constexpr std::size_t kSize = 5 * 1024 * 1024 + 123;
    auto file = body_file(kSize);
    struct Case {
        const char* name;
        std::string extra;
        bool expects_continue;
    };
    const Case cases[] = {
        {"content length", "-H 'Expect:'", false},
        {"chunked", "-H 'Expect:' -H 'Transfer-Encoding: chunked'", false},
        {"100-continue", "-v -H 'Expect: 100-continue' --expect100-timeout 60", true},
    };
    TestTlsServer server(counting_handler(seen));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run(curl(client, "-X PATCH --data-binary @" + file.string() + " " + c.extra +
                                           " " + server.url("/uploads/u1")));
        ASSERT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find(std::to_string(kSize) + " "), std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find(std::to_string(kSize) + " 1\n"), std::string::npos);
        EXPECT_EQ(result.output.find("HTTP/1.1 100 Continue") != std::string::npos,
                  c.expects_continue);
    }
    EXPECT_TRUE(connection_errors().empty());
}

TEST_F(ConnectionTest, Http1HandlerMayAnswerBeforeTheBodyEnds) {
    Handler refuse = [](Request request) -> asio::awaitable<Response> {
        co_await request.body->next(10s);
        co_return Response::text(409, "stop");
    };
    TestTlsServer server(refuse);
    auto file = body_file(256 * 1024);
    auto result = run(curl(client, "-H 'Expect:' -w ' %{http_code}' --data-binary @" +
                                       file.string() + " " + server.url("/uploads/u1")));
    EXPECT_NE(result.output.find("stop 409"), std::string::npos) << result.output;
}

// Reads the body with LIMIT per wait; answers the bytes read and how it ended.
Handler body_with_limit(std::chrono::milliseconds limit) {
    return [limit](Request request) -> asio::awaitable<Response> {
        std::size_t bytes = 0;
        for (;;) {
            BodyRead read = co_await request.body->next(limit);
            if (read.kind != BodyRead::Kind::data) {
                const char* how = read.kind == BodyRead::Kind::timeout ? " timeout"
                                  : read.kind == BodyRead::Kind::end   ? " end"
                                                                       : " other";
                co_return Response::text(200, std::to_string(bytes) + how);
            }
            bytes += read.data.size();
        }
    };
}

TEST_F(ConnectionTest, Http1BodyThatStallsTimesOutAfterWhatArrived) {
    TestTlsServer server(body_with_limit(600ms));
    // Two bytes, then nothing for far longer than the limit, while ten were announced. The
    // limit is wide too: the two bytes must come before it, also on a loaded machine.
    auto result = run("(printf ab; sleep 3) | " +
                      curl(client,
                           "-H 'Expect:' -H 'Transfer-Encoding:' -H 'Content-Length: 10' "
                           "-T - " +
                               server.url("/uploads/u1")));
    EXPECT_EQ(result.output, "2 timeout");
    EXPECT_TRUE(connection_errors().empty());
}

// Each wait has its own limit: a body that trickles in for longer than one limit is no stall.
// The gaps stay far below the limit, so a loaded machine does not turn one into a stall.
TEST_F(ConnectionTest, Http1BodyThatTricklesInIsNoStall) {
    TestTlsServer server(body_with_limit(600ms));
    auto result = run("(for i in 1 2 3 4 5 6 7 8 9 10; do printf a; sleep 0.1; done) | " +
                      curl(client,
                           "-H 'Expect:' -H 'Transfer-Encoding:' -H 'Content-Length: 10' "
                           "-T - " +
                               server.url("/uploads/u1")));
    EXPECT_EQ(result.output, "10 end");
}

TEST_F(ConnectionTest, ClientWithoutCertificateIsRefusedBeforeAnyHandler) {
    TestTlsServer server(counting_handler(seen));
    auto result = run("curl -sS -k --http1.1 " + server.url("/info"));
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(seen.count(), 0u);
    EXPECT_TRUE(logs.with_message("TLS connection established").empty());
}

TEST_F(ConnectionTest, SilentClientTimesOutDuringTheHandshake) {
    TestTlsServer server(counting_handler(seen), ConnectionOptions{.handshake_limit = 200ms});
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
    char byte;
    boost::system::error_code ec;
    testing::read_some_within(socket, io, asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
    // The log line follows the close closely; the handshake limit already passed.
    eventually([&] { return !connection_errors().empty(); });
    EXPECT_EQ(connection_errors(), std::vector<std::string>{"TLS handshake timed out"});
}

// Waits until N handlers run at the same time, so that the requests finish only when the
// streams are served concurrently.
Handler concurrent_handler(Seen& seen, int n) {
    return [&seen, n](Request request) -> asio::awaitable<Response> {
        seen.record(request);
        int now = ++seen.in_flight;
        int most = seen.most_in_flight.load();
        while (now > most && !seen.most_in_flight.compare_exchange_weak(most, now)) {
        }
        BodyCount count = co_await count_body(*request.body);
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (int i = 0; i < 1000 && seen.most_in_flight.load() < n; ++i) {
            pause.expires_after(10ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        --seen.in_flight;
        co_return Response::text(200, std::to_string(count.bytes));
    };
}

// A request running when the server stops finishes; the connection then closes and serves
// nothing more, so the client's next request needs a new connection (to whichever server
// holds the port by then: here the same, stopped one, which answers nothing).
TEST_F(ConnectionTest, StoppedServerFinishesRunningRequestThenCloses) {
    for (const std::string version : {"--http1.1", "--http2"}) {
        watch::Sender<bool> shutdown(false);
        ConnectionOptions options;
        options.shutdown = shutdown.subscribe();
        std::atomic<int> served{0};
        TestTlsServer server(
            [&](Request request) -> asio::awaitable<Response> {
                ++served;
                if (request.path == "/stop") {
                    shutdown.send(true);
                }
                co_return Response::text(200, request.path);
            },
            options);
        auto result =
            run("curl -sS -k " + version + " --cert " + client.cert.string() + " --key " +
                client.key.string() + " " + server.url("/stop") + " " + server.url("/after"));
        EXPECT_TRUE(result.output.starts_with("/stop")) << version << ": " << result.output;
        EXPECT_EQ(served.load(), 1) << version;
        EXPECT_EQ(server.connections(), 2) << version;
    }
}

TEST_F(ConnectionTest, Http2ServesConcurrentStreamsForAnOutsideClient) {
    TestTlsServer server(concurrent_handler(seen, 3));
    auto file = body_file(3 * 1024 * 1024);
    auto result = run("nghttp -n -v --cert=" + client.cert.string() +
                      " --key=" + client.key.string() + " -d " + file.string() + " " +
                      server.url("/a") + " " + server.url("/b") + " " + server.url("/c"));
    ASSERT_EQ(result.exit_code, 0) << result.output.substr(0, 4000);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(seen.most_in_flight.load(), 3);
    std::size_t ok = 0;
    for (auto at = result.output.find(":status: 200"); at != std::string::npos;
         at = result.output.find(":status: 200", at + 1)) {
        ++ok;
    }
    EXPECT_EQ(ok, 3u);
    ASSERT_EQ(seen.count(), 3u);
    for (const auto& request : seen.requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.client_fingerprint, client.fingerprint);
    }
    EXPECT_TRUE(connection_errors().empty());
}

// How a handler reads an HTTP/2 body: through read_into() with a buffer larger or smaller than
// a frame, or next(), with pauses that leave it behind the client, so that bytes wait for it.
struct SlowReader {
    const char* name;
    std::size_t buffer;                 // 0: next()
    std::chrono::milliseconds first;    // before the first read
    std::chrono::milliseconds between;  // after each read
    const char* client_options = "";
};

// A count of bytes and a checksum that depends on each byte's position: a lost, doubled or
// misplaced byte changes it.
struct BodyChecksum {
    std::uint64_t bytes = 0;
    std::uint64_t sum = 0;

    void add(std::span<const std::uint8_t> data) {
        for (std::uint8_t byte : data) {
            sum = sum * 31 + byte + (bytes++ & 0xff);
        }
    }
    std::string text() const { return std::to_string(bytes) + " " + std::to_string(sum); }
};

// Answers "<bytes> <checksum>" of the body, read as READER says.
Handler checksumming_handler(SlowReader reader) {
    return [reader](Request request) -> asio::awaitable<Response> {
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer sleep(executor);
        std::vector<std::uint8_t> buffer(reader.buffer);
        BodyChecksum checksum;
        for (auto wait = reader.first;; wait = reader.between) {
            if (wait > 0ms) {
                sleep.expires_after(wait);
                co_await sleep.async_wait(asio::use_awaitable);
            }
            BodyRead read = buffer.empty() ? co_await request.body->next(10s)
                                           : co_await request.body->read_into(buffer, 10s);
            if (read.kind != BodyRead::Kind::data) {
                co_return Response::text(read.kind == BodyRead::Kind::end ? 200 : 500,
                                         checksum.text());
            }
            checksum.add(read.data);
        }
    };
}

// Body bytes reach the handler whole and in order, whether they land straight in its buffer or
// wait for it; and while it is behind, the connection still answers the server's PINGs. The
// client has 1 s to acknowledge each PING, so a loaded machine does not make it miss one; the
// late start outlasts that, so a connection that stops reading while its handler waits would.
TEST_F(ConnectionTest, Http2BodyArrivesWholeHoweverTheHandlerReads) {
    constexpr std::size_t kSize = 3 * 1024 * 1024 + 4321;
    auto file = body_file(kSize);
    const std::string content = testing::read_file(file);
    BodyChecksum checksum;
    checksum.add({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    const std::string expected = checksum.text();
    const SlowReader readers[] = {
        {"large buffer", 1024 * 1024, 0ms, 0ms},
        {"small reads", 0, 0ms, 0ms},
        {"late start", 256 * 1024, 1500ms, 0ms},
        {"behind past several PINGs", 64 * 1024, 0ms, 40ms},
        {"buffer smaller than a frame", 1000, 0ms, 0ms},
        {"padded frames", 100 * 1000, 0ms, 0ms, "--padding=255"},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        TestTlsServer server(checksumming_handler(reader),
                             ConnectionOptions{.ping_interval = 100ms, .ping_timeout = 1s});
        auto result = run("timeout 60 nghttp --cert=" + client.cert.string() +
                          " --key=" + client.key.string() + " " + reader.client_options + " -d " +
                          file.string() + " " + server.url("/u"));
        EXPECT_EQ(result.exit_code, 0) << result.output.substr(0, 2000);
        EXPECT_TRUE(result.output.ends_with(expected)) << result.output;
    }
    EXPECT_TRUE(connection_errors().empty());
}

// An idle keep-alive connection of a server that stops is closed, not left to serve the next
// request on the stopped service's state.
TEST_F(ConnectionTest, Http1IdleConnectionEndsWhenTheServerStops) {
    watch::Sender<bool> shutdown(false);
    ConnectionOptions options;
    options.shutdown = shutdown.subscribe();
    TestTlsServer server(counting_handler(seen), options);
    testing::TlsClient phone(server.port(), client);
    phone.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string reply = phone.read_until("0 0");
    ASSERT_NE(reply.find("200 OK"), std::string::npos) << reply;

    shutdown.send(true);
    EXPECT_TRUE(phone.closed_by_server());
    EXPECT_EQ(seen.count(), 1u);
}

// A head that is still arriving when the server stops is not served: its request would run on
// the stopped service's state, and a phone that stalls mid-head would hold that state.
TEST_F(ConnectionTest, Http1HeadArrivingWhenTheServerStopsIsNotServed) {
    watch::Sender<bool> shutdown(false);
    ConnectionOptions options;
    options.shutdown = shutdown.subscribe();
    TestTlsServer server(counting_handler(seen), options);
    testing::TlsClient phone(server.port(), client);
    // The second head comes in the first's record, so the server is reading it once /a is
    // answered.
    phone.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\n");
    std::string reply = phone.read_until("0 0");
    ASSERT_NE(reply.find("200 OK"), std::string::npos) << reply;
    shutdown.send(true);
    try {
        phone.send("Host: x\r\n\r\n");
    } catch (const boost::system::system_error&) {
        // The server may have closed already.
    }
    EXPECT_TRUE(phone.closed_by_server());
    EXPECT_EQ(seen.count(), 1u);
}

TEST_F(ConnectionTest, Http2ConnectionClosesWhenAPingStaysUnanswered) {
    TestTlsServer server(counting_handler(seen),
                         ConnectionOptions{.ping_interval = 100ms, .ping_timeout = 200ms});
    testing::TlsClient phone(server.port(), client);
    // The preface and an empty SETTINGS frame, then silence: no PING is ever acknowledged.
    std::string hello = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    hello += std::string("\0\0\0\x04\0\0\0\0\0", 9);
    phone.send(hello);
    EXPECT_TRUE(phone.closed_by_server());
    eventually([&] { return !connection_errors().empty(); });
    EXPECT_EQ(connection_errors(),
              std::vector<std::string>{"keep-alive PING not answered in time"});
}

// One HTTP/2 frame of TYPE with FLAGS on STREAM.
std::string http2_frame(char type, char flags, std::uint8_t stream, std::string_view payload) {
    std::string frame;
    for (int shift : {16, 8, 0}) {
        frame += static_cast<char>((payload.size() >> shift) & 0xff);
    }
    frame += type;
    frame += flags;
    frame += std::string("\0\0\0", 3) + static_cast<char>(stream);
    return frame + std::string(payload);
}

// What an HTTP/2 client sends first: the preface and an empty SETTINGS frame.
std::string http2_hello() {
    return "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + http2_frame('\x04', 0, 0, "");
}

// A request's HEADERS on STREAM: :method GET (POST when a body follows, else the frame ends
// the stream too), :scheme https, :path as a literal, :authority "x", and FIELDS as literals.
std::string http2_headers(std::uint8_t stream, std::string_view path,
                          const std::vector<std::pair<std::string, std::string>>& fields = {},
                          bool body_follows = false) {
    std::string block = body_follows ? "\x83\x87\x04" : "\x82\x87\x04";
    block += static_cast<char>(path.size());
    block += path;
    block += "\x41\x01x";
    for (const auto& [name, value] : fields) {
        block += '\0';
        block += static_cast<char>(name.size());
        block += name;
        block += static_cast<char>(value.size());
        block += value;
    }
    return http2_frame('\x01', body_follows ? '\x04' : '\x05', stream, block);
}

// A client's first bytes with a GET of PATH on stream 1.
std::string http2_get(std::string_view path) {
    return http2_hello() + http2_headers(1, path);
}

// HTTP/2 frames its bodies itself: a request that names a transfer coding is malformed. It is
// reset without reaching a handler, while the connection serves the next request.
TEST_F(ConnectionTest, Http2RequestWithTransferEncodingIsResetUnserved) {
    TestTlsServer server(counting_handler(seen));
    testing::TlsClient phone(server.port(), client);
    phone.send(http2_hello() + http2_headers(1, "/smuggle", {{"transfer-encoding", "chunked"}}));
    // RST_STREAM of stream 1 with PROTOCOL_ERROR.
    const std::string reset("\0\0\x04\x03\0\0\0\0\x01\0\0\0\x01", 13);
    EXPECT_NE(phone.read_until(reset).find(reset), std::string::npos);
    phone.send(http2_headers(3, "/after"));
    EXPECT_NE(phone.read_until("0 0").find("0 0"), std::string::npos);
    ASSERT_EQ(seen.count(), 1u);
    EXPECT_EQ(seen.requests[0].path, "/after");
}

// A stranger's request that takes three idle limits is served whole; once it is answered the
// connection is idle, and is closed when the limit passes. The limit runs from the handshake,
// so it is wide enough that a loaded machine does not hold the request back past it.
TEST_F(ConnectionTest, StrangerIsClosedWhenIdleButNotWhileARequestRuns) {
    ConnectionOptions options;
    options.strangers =
        std::make_shared<StrangerConnections>([](std::string_view) { return false; });
    options.stranger_limits.idle = 500ms;
    TestTlsServer server(
        [](Request) -> asio::awaitable<Response> {
            asio::steady_timer slow(co_await asio::this_coro::executor, 1500ms);
            co_await slow.async_wait(asio::use_awaitable);
            co_return Response::text(200, "slow answer");
        },
        options);
    for (bool http2 : {false, true}) {
        SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
        testing::TlsClient stranger(server.port(), client);
        stranger.send(http2 ? http2_get("/slow") : "GET /slow HTTP/1.1\r\nhost: x\r\n\r\n");
        auto answer = stranger.read_until("slow answer");
        EXPECT_NE(answer.find("slow answer"), std::string::npos) << answer;
        EXPECT_TRUE(stranger.closed_by_server());
        EXPECT_TRUE(eventually([&] { return connection_errors().size() == (http2 ? 2u : 1u); }));
        EXPECT_EQ(connection_errors().back(), "idle connection of an unpaired device closed");
        EXPECT_EQ(options.strangers->size(), 0u);
    }
}

// A connection's first request counts from its start: here one that never even sends the
// protocol preface is closed when the request limit has passed.
TEST_F(ConnectionTest, StrangerThatSendsNothingIsClosedAfterTheRequestLimit) {
    ConnectionOptions options;
    options.strangers =
        std::make_shared<StrangerConnections>([](std::string_view) { return false; });
    options.stranger_limits.request = 100ms;
    TestTlsServer server(counting_handler(seen), options);
    testing::TlsClient stranger(server.port(), client);
    EXPECT_TRUE(stranger.closed_by_server());
    EXPECT_EQ(seen.count(), 0u);
    EXPECT_TRUE(eventually([&] { return !connection_errors().empty(); }));
    EXPECT_EQ(connection_errors(),
              std::vector<std::string>{"request of an unpaired device not received in time"});
}

// Reads the whole body, as the pairing handler does; answers how many bytes came.
Handler whole_body_handler() {
    return [](Request request) -> asio::awaitable<Response> {
        auto body = co_await read_whole_body(request);
        if (!body) {
            co_return body.error();
        }
        co_return Response::text(200, std::to_string(body->size()) + " bytes");
    };
}

// A stranger must send each request whole within the request limit, else it is answered 408
// and its connection closed, so bodies that trickle in cannot hold a place for long. A paired
// phone's request has no such limit: here its ten bytes take three limits.
TEST_F(ConnectionTest, StrangersRequestMustComeWholeInTimeAPairedPhonesNeedNot) {
    std::atomic<bool> paired{false};
    ConnectionOptions options;
    options.strangers = std::make_shared<StrangerConnections>(
        [&paired](std::string_view) { return paired.load(); });
    options.stranger_limits.request = 300ms;
    TestTlsServer server(whole_body_handler(), options);
    for (bool http2 : {false, true}) {
        SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
        const std::string head =
            http2 ? http2_hello() + http2_headers(1, "/pair", {}, true)
                  : "POST /pair HTTP/1.1\r\nhost: x\r\ncontent-length: 10\r\n\r\n";
        auto piece = [http2](std::string_view bytes, bool last) {
            return http2 ? http2_frame('\0', last ? '\x01' : '\0', 1, bytes) : std::string(bytes);
        };

        paired = false;
        testing::TlsClient stranger(server.port(), client);
        stranger.send(head + piece("ab", false));
        // The status as HPACK writes a value it has no entry for: its length, then the text.
        const std::string late = http2 ? "\x03"
                                         "408"
                                       : "HTTP/1.1 408 Request Timeout\r\n";
        EXPECT_NE(stranger.read_until(late).find(late), std::string::npos);
        EXPECT_TRUE(stranger.closed_by_server());
        EXPECT_TRUE(eventually([&] { return !connection_errors().empty(); }));
        EXPECT_EQ(connection_errors().back(), "request of an unpaired device not received in time");

        paired = true;
        testing::TlsClient phone(server.port(), client);
        phone.send(head);
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(100ms);
            phone.send(piece("x", i == 9));
        }
        EXPECT_NE(phone.read_until("10 bytes").find("10 bytes"), std::string::npos);
    }
    EXPECT_EQ(connection_errors().size(), 2u);
}

// A stranger must take each answer within the answer limit, and its next request is not read
// while an answer is still unsent: one that pipelines requests and never reads is closed after
// its first answer. A paired phone's answers wait for it as long as it likes.
TEST_F(ConnectionTest, StrangerThatDoesNotTakeItsAnswersIsClosedAPairedPhoneIsNot) {
    std::filesystem::create_directories(dir / "stranger");
    const ClientFiles other = testing::write_client_certificate(dir / "stranger");
    ConnectionOptions options;
    options.strangers = std::make_shared<StrangerConnections>(
        [this](std::string_view fingerprint) { return fingerprint == client.fingerprint; });
    options.stranger_limits.answer = 300ms;
    const std::string big(256 * 1024, 'x');
    TestTlsServer server(
        [&](Request request) -> asio::awaitable<Response> {
            seen.record(request);
            co_return Response::text(200, request.path == "/last" ? "the last answer" : big);
        },
        options);
    // Far more than the socket buffers of both ends hold.
    std::string pipelined;
    for (int i = 0; i < 40; ++i) {
        pipelined += "GET /big HTTP/1.1\r\nhost: x\r\n\r\n";
    }
    pipelined += "GET /last HTTP/1.1\r\nhost: x\r\n\r\n";

    testing::TlsClient phone(server.port(), client, 4096);
    phone.send(pipelined);
    testing::TlsClient stranger(server.port(), other, 4096);
    stranger.send(pipelined);
    ASSERT_TRUE(eventually([&] { return !connection_errors().empty(); }));
    EXPECT_EQ(connection_errors(),
              std::vector<std::string>{"answer to an unpaired device not taken in time"});
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(std::count_if(
                      seen.requests.begin(), seen.requests.end(),
                      [&](const Request& r) { return r.client_fingerprint == other.fingerprint; }),
                  1);
    }
    // The phone stopped reading before the stranger did, and still gets every answer.
    EXPECT_NE(phone.read_until("the last answer").find("the last answer"), std::string::npos);
    EXPECT_EQ(connection_errors().size(), 1u);
}

// Over HTTP/2 a late stream of a stranger ends the connection, but a request of it that came
// whole still gets its answer first.
TEST_F(ConnectionTest, StrangersLateStreamLeavesItsWholeRequestsAnswered) {
    ConnectionOptions options;
    options.strangers =
        std::make_shared<StrangerConnections>([](std::string_view) { return false; });
    options.stranger_limits.request = 300ms;
    std::atomic<bool> answer{false};
    TestTlsServer server(
        [&answer](Request request) -> asio::awaitable<Response> {
            if (request.path != "/slow") {
                auto body = co_await read_whole_body(request);
                co_return body ? Response::text(200, "answered") : body.error();
            }
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (!answer) {
                timer.expires_after(10ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
            co_return Response::text(200, "answered " + request.path);
        },
        options);
    testing::TlsClient stranger(server.port(), client);
    // Stream 1 comes whole and waits for its answer; stream 3's body never comes.
    stranger.send(http2_hello() + http2_headers(1, "/slow") + http2_headers(3, "/pair", {}, true));
    const std::string late =
        "\x03"
        "408";
    EXPECT_NE(stranger.read_until(late).find(late), std::string::npos);
    answer = true;
    EXPECT_NE(stranger.read_until("answered /slow").find("answered /slow"), std::string::npos);
    EXPECT_TRUE(stranger.closed_by_server());
}

// The head of the service's PING.
const std::string kPing("\0\0\x08\x06\0\0\0\0\0", 9);

// How far a handler has read its body.
struct Progress {
    std::atomic<std::size_t> received{0};
    std::atomic<bool> ended{false};
};

// Reads the body, counting its bytes in PROGRESS as they come; answers "<bytes> end".
Handler progress_handler(Progress& progress) {
    return [&progress](Request request) -> asio::awaitable<Response> {
        std::vector<std::uint8_t> buffer(64 * 1024);
        for (;;) {
            BodyRead read = co_await request.body->read_into(buffer, 1h);
            if (read.kind != BodyRead::Kind::data) {
                progress.ended = true;
                co_return Response::text(
                    200, std::to_string(progress.received.load()) +
                             (read.kind == BodyRead::Kind::end ? " end" : " failed"));
            }
            progress.received += read.data.size();
        }
    };
}

// A phone uploading over a 64 kbit/s link while the service's clock moves with it: each
// second's bytes are sent and taken by the handler, then the clock moves on by that second.
// Over HTTP/2 the phone answers the service's PINGs only after the 25 s of upload data it
// holds unsent.
class SlowPhone {
public:
    static constexpr std::size_t kBytesPerSecond = 8000;
    static constexpr int kQueuedSeconds = 25;

    SlowPhone(TestTlsServer& server, const ClientFiles& files, testing::FakeSleeper& clock,
              const Progress& progress, bool http2, int seconds)
        : link_(server.port(), files),
          clock_(clock),
          progress_(progress),
          http2_(http2),
          seconds_(seconds) {
        const auto size = std::to_string(total());
        if (!http2) {
            link_.send("PATCH /upload HTTP/1.1\r\nhost: x\r\ncontent-length: " + size + "\r\n\r\n");
            return;
        }
        link_.send(http2_hello() + http2_headers(1, "/upload", {}, true));
        // Its SETTINGS, with the service's windows, acknowledged before the body goes out.
        link_.read_until(std::string("\0\0\x18\x04\0\0\0\0\0", 9));
        link_.send(http2_frame('\x04', '\x01', 0, ""));
        // The keep-alive counts from its start.
        eventually([&] { return clock.sleeping() > 0; });
    }

    std::size_t total() const { return seconds_ * kBytesPerSecond; }

    // Sends the upload's next second, SECOND of them; false once the connection broke.
    bool send(int second) {
        const std::string bytes(kBytesPerSecond, 'u');
        try {
            link_.send(!http2_ ? bytes
                               : http2_frame('\0', second == seconds_ ? '\x01' : '\0', 1, bytes));
            if (second == ping_answer_at_) {
                link_.send(http2_frame('\x06', '\x01', 0, std::string(8, '\0')));
            }
        } catch (const boost::system::system_error&) {
            return false;
        }
        eventually([&] {
            return progress_.received.load() == second * kBytesPerSecond || progress_.ended;
        });
        if (progress_.received.load() != second * kBytesPerSecond) {
            return false;
        }
        clock_.advance(1s);
        if (http2_ && second == 20) {
            // The service's first PING, queued behind what the phone already holds.
            if (link_.read_until(kPing).find(kPing) == std::string::npos) {
                return false;
            }
            ping_answer_at_ = second + kQueuedSeconds;
        }
        return true;
    }

    // Sends the upload to its end; the service's answer, or nothing if the connection broke.
    std::string upload() {
        for (int second = 1; second <= seconds_; ++second) {
            if (!send(second)) {
                return {};
            }
        }
        const std::string answer = std::to_string(total()) + " end";
        std::string reply = link_.read_until(answer);
        return reply.find(answer) == std::string::npos ? std::string{} : answer;
    }

    testing::TlsClient& link() { return link_; }

private:
    testing::TlsClient link_;
    testing::FakeSleeper& clock_;
    const Progress& progress_;
    bool http2_;
    int seconds_;
    int ping_answer_at_ = -1;
};

// A phone on a slow link answers the service's PING, sent every 20 s, only after the upload data
// queued ahead of the answer, which takes longer than the 20 s the service waits for it. While
// its data arrives the phone has not vanished: its upload completes, as it does over HTTP/1.1.
// A stranger's bytes do not hold its connection.
TEST_F(ConnectionTest, UploadOnA64KbitLinkCompletesWhileItsPingAnswerIsQueued) {
    struct Case {
        const char* name;
        bool http2;
        bool paired;
    };
    const Case cases[] = {
        {"HTTP/1.1", false, true},
        {"HTTP/2", true, true},
        {"HTTP/2 stranger", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t errors_before = connection_errors().size();
        auto clock = std::make_shared<testing::FakeSleeper>();
        ConnectionOptions options{.sleeper = clock};
        options.strangers =
            std::make_shared<StrangerConnections>([&c](std::string_view) { return c.paired; });
        // Only the keep-alive is to end a stranger here.
        options.stranger_limits = {.idle = 1h, .request = 1h, .late_grace = 1h, .answer = 1h};
        Progress progress;
        TestTlsServer server(progress_handler(progress), options);
        SlowPhone phone(server, client, *clock, progress, c.http2, 60);

        const std::string answer = phone.upload();
        if (c.paired) {
            EXPECT_EQ(answer, std::to_string(phone.total()) + " end");
            EXPECT_EQ(connection_errors().size(), errors_before);
        } else {
            EXPECT_EQ(answer, "");
            EXPECT_TRUE(phone.link().closed_by_server());
            ASSERT_TRUE(eventually([&] { return connection_errors().size() > errors_before; }));
            EXPECT_EQ(connection_errors().back(), "keep-alive PING not answered in time");
        }
    }
}

// A phone that vanishes is found within 40 s: one that had just answered a PING, and one whose
// data was arriving while its answer was still queued.
TEST_F(ConnectionTest, Http2PhoneThatVanishesIsFoundWithin40Seconds) {
    for (bool uploading : {false, true}) {
        SCOPED_TRACE(uploading ? "mid-upload" : "after answering a PING");
        const std::size_t errors_before = connection_errors().size();
        auto clock = std::make_shared<testing::FakeSleeper>();
        Progress progress;
        TestTlsServer server(progress_handler(progress), ConnectionOptions{.sleeper = clock});
        SlowPhone phone(server, client, *clock, progress, true, 60);
        if (uploading) {
            for (int second = 1; second <= 30; ++second) {
                ASSERT_TRUE(phone.send(second));
            }
        } else {
            // The latest a phone can vanish unnoticed: right after it answered a PING. A PING
            // of its own behind the answer tells when the service has read that.
            clock->advance(20s);
            ASSERT_NE(phone.link().read_until(kPing).find(kPing), std::string::npos);
            phone.link().send(http2_frame('\x06', '\x01', 0, std::string(8, '\0')) +
                              http2_frame('\x06', '\0', 0, "mine...."));
            phone.link().read_until("mine....");
        }
        clock->advance(40s);
        EXPECT_TRUE(phone.link().closed_by_server());
        ASSERT_TRUE(eventually([&] { return connection_errors().size() > errors_before; }));
        EXPECT_EQ(connection_errors().back(), "keep-alive PING not answered in time");
    }
}

}  // namespace
}  // namespace marvolin::server
