// A restart while a phone's upload is still running: the stop ends the upload's request with
// what it stored, the new state opens only once the old one is let go of, and the phone goes on
// with the new service.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <future>

#include "../app_fixture.hpp"
#include "app/lifecycle/app_state.hpp"
#include "index.hpp"
#include "testing/service.hpp"
#include "testing/tls_server.hpp"

namespace marvolin::desktop {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using testing::AppFixture;
using namespace std::chrono_literals;

// A phone on one HTTP/1.1 keep-alive connection whose request bodies can stop half-way.
class RawPhone {
public:
    RawPhone(const marvolin::testing::ClientFiles& files, std::uint16_t port)
        : context_(client_context(files)), stream_(io_, context_) {
        stream_.next_layer().connect(
            asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        stream_.handshake(ssl::stream_base::client);
    }

    void send_head(std::string_view method, std::string_view path, std::size_t length,
                   std::string_view extra_headers = "") {
        std::string head =
            std::string(method) + " " + std::string(path) +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n" +
            std::string(extra_headers) + "\r\n";
        asio::write(stream_, asio::buffer(head));
    }
    void send_bytes(std::string_view bytes) { asio::write(stream_, asio::buffer(bytes)); }

    struct Reply {
        int status = 0;
        std::string head;  // header names in lower case
        std::string body;
    };
    Reply read_response() {
        asio::read_until(stream_, buffer_, "\r\n\r\n");
        std::string head(asio::buffers_begin(buffer_.data()), asio::buffers_end(buffer_.data()));
        head.resize(head.find("\r\n\r\n") + 4);
        buffer_.consume(head.size());
        const int status = std::stoi(head.substr(9, 3));
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::size_t length = 0;
        if (auto at = head.find("content-length:"); at != std::string::npos) {
            length = std::stoul(head.substr(at + 15));
        }
        if (buffer_.size() < length) {
            asio::read(stream_, buffer_, asio::transfer_exactly(length - buffer_.size()));
        }
        std::string body(asio::buffers_begin(buffer_.data()),
                         asio::buffers_begin(buffer_.data()) + static_cast<long>(length));
        buffer_.consume(length);
        return {status, head, body};
    }
    void close() {
        boost::system::error_code ignored;
        stream_.next_layer().close(ignored);
    }

private:
    // Set up before the stream exists: the stream copies the certificate when it is made.
    static ssl::context client_context(const marvolin::testing::ClientFiles& files) {
        ssl::context context(ssl::context::tls_client);
        context.use_certificate_file(files.cert.string(), ssl::context::pem);
        context.use_private_key_file(files.key.string(), ssl::context::pem);
        context.set_verify_mode(ssl::verify_none);
        return context;
    }

    asio::io_context io_;
    ssl::context context_;
    ssl::stream<asio::ip::tcp::socket> stream_;
    asio::streambuf buffer_;
};

class RestartDuringUpload : public AppFixture {};

// The file names of a phone's index in the service state's memory.
std::vector<std::string> indexed_names(const std::shared_ptr<service::CoreState>& state,
                                       const std::string& phone) {
    std::vector<std::string> out;
    if (!state) {
        return out;
    }
    state->index.with([&](IndexStore& store) {
        if (auto entries = index_entries(store, phone); entries) {
            for (const auto& e : **entries) {
                out.push_back(e.name);
            }
        }
    });
    return out;
}

std::uint64_t upload_offset(const std::string& head) {
    const auto at = head.find("upload-offset:");
    return at == std::string::npos ? 0 : std::stoull(head.substr(at + 14));
}

TEST_F(RestartDuringUpload, TheStopEndsTheHeldUploadAndItGoesOnWithTheNewService) {
    const auto phone = marvolin::testing::write_client_certificate(dir.path());
    write_devices(R"([{"fingerprint": ")" + phone.fingerprint +
                  R"(", "display_name": "Pixel", "folder_name": "Pixel",
                     "paired_at": "2026-01-01T00:00:00Z"}])");
    ASSERT_TRUE(start_backend(app, config()));

    const std::string bytes(64 * 1024, 'x');
    const std::string body = nlohmann::json{
        {"name", "held.jpg"},
        {"size", bytes.size()},
        {"hash", marvolin::testing::content_hash(
                     bytes)}}.dump();
    RawPhone client(phone, running_port());
    client.send_head("POST", "/uploads", body.size(), "Content-Type: application/json\r\n");
    client.send_bytes(body);
    const auto created = client.read_response();
    ASSERT_EQ(created.status / 100, 2) << created.body;
    const std::string id = nlohmann::json::parse(created.body).at("upload_id");
    client.send_head("PATCH", "/uploads/" + id, bytes.size(), "upload-offset: 0\r\n");
    client.send_bytes(std::string_view(bytes).substr(0, bytes.size() / 2));
    // Only a PATCH the service has begun to serve is held across the stop; one still waiting
    // in the socket would meet a closing keep-alive connection.
    const auto& hub = running_core()->status;
    for (int i = 0;
         i < 1000 && !std::holds_alternative<ServerStatus::Receiving>(hub.current_status().state);
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(std::holds_alternative<ServerStatus::Receiving>(hub.current_status().state))
        << "the service never began to serve the PATCH";

    // The restart's waits pass on the fake clock, which measures how long it holds up its
    // caller (the main thread, for saved settings). The old port stays taken the longest the
    // port wait allows; the wait for the old state also lets real time pass, so that the
    // stopped service can end its requests meanwhile.
    const std::uint16_t old_port = running_port();
    ports->hold(old_port, std::nullopt);
    sleeper->on_sleep([](std::chrono::nanoseconds d) {
        if (d == kCoreReleaseStep) {
            std::this_thread::sleep_for(4 * d);
        }
    });
    const auto before = fakes.clock->monotonic_now();
    auto restart =
        std::async(std::launch::async, [&] { return start_backend(app, config(old_port)); });

    const auto ended = client.read_response();
    EXPECT_EQ(ended.status, 204) << ended.body;
    const std::uint64_t offset = upload_offset(ended.head);
    EXPECT_LE(offset, bytes.size() / 2);
    client.close();
    ASSERT_EQ(restart.wait_for(60s), std::future_status::ready) << "the restart never ended";
    ASSERT_TRUE(restart.get());
    EXPECT_LE(fakes.clock->monotonic_now() - before, 4s);
    EXPECT_EQ(core->opens_beside_live_state(), 0);
    EXPECT_TRUE(shell_warnings().empty());

    RawPhone resumed(phone, running_port());
    resumed.send_head("PATCH", "/uploads/" + id, bytes.size() - offset,
                      "upload-offset: " + std::to_string(offset) + "\r\n");
    resumed.send_bytes(std::string_view(bytes).substr(offset));
    const auto stored = resumed.read_response();
    EXPECT_EQ(stored.status, 201) << stored.body;
    EXPECT_EQ(indexed_names(running_core(), phone.fingerprint),
              std::vector<std::string>{"held.jpg"});
}

}  // namespace
}  // namespace marvolin::desktop
