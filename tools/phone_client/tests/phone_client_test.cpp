/*
 * Runs the client against a real TLS server in the same process and checks both what the client
 * reports and what the handlers saw. Each test builds its server around a handler, points a client
 * at it through the fixture's options and compares the replies. State that a handler shares with
 * the test body is atomic or behind a mutex, and is declared before the server so that it outlives
 * it.
 */
#include "phone_client.hpp"

#include <atomic>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "server/http2.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls_server.hpp"

namespace marvolin::phone {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using server::BodyRead;
using server::Handler;
using server::Request;
using server::Response;
using testing::TempDir;
using testing::TestTlsServer;

struct BodyCount {
    std::string bytes;
    // The size of the biggest single read, which the slow reader test holds against the flow
    // control window.
    std::size_t largest_chunk = 0;
};

// Reads the whole body; PAUSE_AFTER_FIRST gives a client that ignores flow control time to
// push more than the window before the handler reads on.
asio::awaitable<BodyCount> read_body(server::BodyStream& body,
                                     std::chrono::milliseconds pause_after_first = 0ms) {
    BodyCount count;
    for (bool first = true;; first = false) {
        BodyRead read = co_await body.next(10s);
        // Anything but data ends the loop, a failed read as well as the end of the body, so
        // callers notice a broken upload only by comparing the bytes.
        if (read.kind != BodyRead::Kind::data) {
            co_return count;
        }
        count.bytes.append(reinterpret_cast<const char*>(read.data.data()), read.data.size());
        count.largest_chunk = std::max(count.largest_chunk, read.data.size());
        if (first && pause_after_first > 0ms) {
            asio::steady_timer pause(co_await asio::this_coro::executor, pause_after_first);
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
}

class PhoneClientTest : public ::testing::Test {
protected:
    TempDir dir;
    // Uses dir, so it must stay declared after it.
    ClientCertificate files{dir / "phone.pem", dir / "phone.key"};
    std::atomic<int> handled{0};

    void SetUp() override { ASSERT_TRUE(generate_client_certificate(files, "test phone")); }

    ClientOptions options(const TestTlsServer& server, HttpVersion version) {
        // Filled by position, in the order of the fields in ClientOptions.
        return ClientOptions{"127.0.0.1", server.port(), files, server.fingerprint(), version};
    }

    // Echoes method, path, the "x-probe" header and the body.
    Handler echo() {
        // The handler keeps a pointer to the fixture, which outlives the servers because they are
        // locals of the test bodies.
        return [this](Request request) -> asio::awaitable<Response> {
            ++handled;
            BodyCount body = co_await read_body(*request.body);
            co_return Response::text(200, request.method + " " + request.path + " " +
                                              std::string(request.header("x-probe").value_or("")) +
                                              " " + body.bytes)
                .with_header("X-Answer", "yes");
        };
    }
};

TEST_F(PhoneClientTest, SendsRequestsWithBodiesOverBothVersionsOnOneConnection) {
    std::string content = "0123456789abcdefghij";
    testing::write_file(dir / "file.bin", content);
    for (auto version : {HttpVersion::http1_1, HttpVersion::http2}) {
        SCOPED_TRACE(version == HttpVersion::http2 ? "h2" : "http/1.1");
        // A new server for each version, so the connection count below starts afresh.
        TestTlsServer server(echo());
        PhoneClient client(options(server, version));
        auto bytes = client.send({"POST", "/pair", {{"X-Probe", "p1"}}, std::string("hello")});
        // Ten bytes from offset 5 of "0123456789abcdefghij" are "56789abcde", which shows that
        // both ends of the range are kept.
        auto range =
            client.send({"PATCH", "/uploads/u1?q", {}, FileRange{dir / "file.bin", 5, 10}});
        ASSERT_TRUE(bytes) << bytes.error();
        ASSERT_TRUE(range) << range.error();
        EXPECT_EQ(bytes->status, 200);
        EXPECT_EQ(bytes->body, "POST /pair p1 hello");
        EXPECT_EQ(bytes->header("x-answer"), "yes");
        EXPECT_EQ(bytes->version, version);
        // Two spaces, because this request has no "x-probe" header and the echo puts an empty
        // string between them.
        EXPECT_EQ(range->body, "PATCH /uploads/u1  56789abcde");
        // Both requests went over the connection that the first one opened.
        EXPECT_EQ(server.connections(), 1);
    }
}

TEST_F(PhoneClientTest, RefusesAServerWithAnotherFingerprintBeforeSending) {
    TestTlsServer server(echo());
    auto wrong = options(server, HttpVersion::http2);
    // 43 characters is the length of a SHA-256 digest in unpadded base64url, so the pin has the
    // right form and fails on its value.
    wrong.server_fingerprint = std::string(43, 'A');
    PhoneClient client(wrong);
    auto response = client.send({"GET", "/info", {}, {}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "the server's certificate does not match the pinned fingerprint");
    // The error text alone would not show that the request stayed unsent; the untouched counter
    // does.
    EXPECT_EQ(handled.load(), 0);
}

TEST_F(PhoneClientTest, Http2StreamsRunConcurrentlyOnOneConnection) {
    constexpr int kStreams = 4;
    std::atomic<int> started{0};
    // No handler answers until all four have started. If the client sent its requests one after
    // another, the first would wait alone and answer with a count of 1.
    Handler wait_for_all = [&](Request request) -> asio::awaitable<Response> {
        ++started;
        asio::steady_timer pause(co_await asio::this_coro::executor);
        // At most 1000 waits of 10 ms, so a client without concurrency fails the test after some
        // ten seconds per request and does not hang it.
        for (int i = 0; i < 1000 && started.load() < kStreams; ++i) {
            pause.expires_after(10ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        co_return Response::text(200, request.path + " " + std::to_string(started.load()));
    };
    TestTlsServer server(wait_for_all);
    PhoneClient client(options(server, HttpVersion::http2));
    std::vector<PhoneRequest> requests;
    for (int i = 0; i < kStreams; ++i) {
        requests.push_back({"GET", "/s" + std::to_string(i), {}, {}});
    }
    auto responses = client.send_concurrently(requests);
    ASSERT_EQ(responses.size(), static_cast<std::size_t>(kStreams));
    for (int i = 0; i < kStreams; ++i) {
        ASSERT_TRUE(responses[i]) << responses[i].error();
        // Replies stand in the order of the requests, whichever stream finished first, and each
        // must have seen all 4 handlers started.
        EXPECT_EQ(responses[i]->body, "/s" + std::to_string(i) + " 4");
    }
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(PhoneClientTest, Http2SlowReaderKeepsTheBufferedBodyWithinTheWindow) {
    constexpr std::size_t kSize = 6 * 1024 * 1024;
    std::string content(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) {
        // 251 is prime and divides no power of two, so blocks of such sizes differ from their
        // neighbours: byte 0 is 0 but byte 256 is 5. A block lost, repeated or swapped therefore
        // shows up in the comparison.
        content[i] = static_cast<char>(i % 251);
    }
    testing::write_file(dir / "big.bin", content);
    std::mutex mutex;
    BodyCount seen;
    Handler slow = [&](Request request) -> asio::awaitable<Response> {
        BodyCount body = co_await read_body(*request.body, 300ms);
        // Taken after the last co_await, so the coroutine never suspends while it holds the lock.
        std::lock_guard lock(mutex);
        seen = std::move(body);
        co_return Response::empty(204);
    };
    TestTlsServer server(slow);
    PhoneClient client(options(server, HttpVersion::http2));
    auto response = client.send({"PATCH", "/uploads/u1", {}, FileRange{dir / "big.bin", 0, kSize}});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 204);
    std::lock_guard lock(mutex);
    // Compared inside EXPECT_TRUE, which keeps a failure from printing both 6 MiB strings.
    EXPECT_TRUE(seen.bytes == content);
    EXPECT_GT(seen.largest_chunk, 0u);
    // What piles up during the 300 ms pause is handed over by later reads, so a chunk above the
    // window would mean that the client sent more than it was allowed.
    EXPECT_LE(seen.largest_chunk, static_cast<std::size_t>(server::kInitialWindow));
}

}  // namespace
}  // namespace marvolin::phone
