// A real upload over TLS: POST /uploads announces a file, then PATCH requests send its bytes
// over HTTP/1.1 or HTTP/2, framed and split as the input says, through the router and the
// chunk handler into the body reads and the block writer. Each input gets a service of its
// own on a fresh data directory, so that an input replays alike whatever ran before it.
//
// Input: a flags byte (bit 0: HTTP/2; bit 1: the announced hash is wrong; bit 2: the file is
// announced with its place in the phone's queue), the file's size (3 bytes, little-endian,
// modulo kMaxSize + 1), then one request per op, at most kMaxRequests:
//   op byte   bits 0-1  offset: the server's last word, 0, that word plus a signed byte, the size
//             bits 2-3  length: the rest of the file, 3 bytes, the rest plus a byte, none
//             bits 4-5  framing. HTTP/1.1: content-length, chunked, a length longer than what
//                       is sent (the client then stops sending), 100-continue. HTTP/2:
//                       END_STREAM with the last DATA, on an empty DATA frame (on HEADERS for
//                       an empty body), never (the stream stays open), RST_STREAM after the
//                       bytes
//             bit 6     HTTP/2: DATA frames padded (a byte of padding length follows)
//             bit 7     HTTP/2: sent together with the next request
//   piece     2 bytes: the size of each write, DATA frame or chunk (0: as large as allowed)
// The bytes an op names follow it in this order: the signed byte, the length or its extra
// byte, the piece, the padding length.
// Properties: a file is stored only with its announced hash and bytes, an answered offset lies
// within the file, and every connection ends once its client has closed.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nghttp2/nghttp2.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "check.hpp"
#include "devices.hpp"
#include "server/connection.hpp"
#include "server/handlers/chunk.hpp"
#include "server/router.hpp"
#include "testing/service.hpp"
#include "tls/server_config.hpp"
#include "tls_peers.hpp"

namespace {

using namespace marvolin;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// Three write blocks and a bit, so that a body fills every block the writer keeps in line.
constexpr std::size_t kMaxSize = 3 * 1024 * 1024 + 5000;
// Writes, DATA frames or chunks per body at most, so that tiny pieces stay quick.
constexpr std::size_t kMaxPieces = 256;
constexpr std::size_t kMaxRequests = 8;
constexpr auto kEndLimit = 20s;

// The input, read front to back; zeros once it runs out.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint32_t take(int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            std::uint32_t byte = pos_ < size_ ? data_[pos_] : 0;
            ++pos_;
            value |= byte << (8 * i);
        }
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

enum class Framing { exact, chunked_or_empty_end, unfinished, expect_or_reset };

struct PatchPlan {
    std::uint64_t offset = 0;
    std::string body;
    Framing framing = Framing::exact;
    std::size_t piece = 0;  // 0: as large as allowed
    std::optional<std::uint8_t> padding;
    bool with_next = false;
};

struct Reply {
    unsigned status = 0;
    std::optional<std::string> offset;  // the upload-offset header
    std::string body;
};

// The file's byte at OFFSET; past its end the same pattern goes on, for bodies too long.
char file_byte(std::uint64_t offset) {
    return static_cast<char>((offset * 7 + offset / 251 + 3) & 0xff);
}

std::string file_bytes(std::uint64_t from, std::uint64_t to) {
    std::string bytes;
    bytes.reserve(to - from);
    for (std::uint64_t i = from; i < to; ++i) {
        bytes += file_byte(i);
    }
    return bytes;
}

std::size_t piece_size(std::size_t asked, std::size_t total) {
    std::size_t least = (total + kMaxPieces - 1) / kMaxPieces;
    return std::max<std::size_t>({asked, least, 1});
}

// ---- HTTP/1.1: requests one at a time, each answer read before the next request goes out.

class Http1Client {
public:
    explicit Http1Client(ssl::stream<tcp::socket>& stream) : stream_(stream) {}

    // The connection can carry no further request.
    bool done() const { return done_; }

    // Sends one request and reads its answer; none once the connection has ended. After an
    // answer that closes the connection, or a body left short, the connection is done.
    std::optional<Reply> exchange(const std::string& method, const std::string& path,
                                  const std::string& fields, const std::string& body,
                                  Framing framing, std::size_t piece) {
        if (done_) {
            return std::nullopt;
        }
        std::string head = method + " " + path + " HTTP/1.1\r\nhost: pc\r\n" + fields;
        switch (framing) {
            case Framing::exact:
                head += "content-length: " + std::to_string(body.size()) + "\r\n";
                break;
            case Framing::chunked_or_empty_end:
                head += "transfer-encoding: chunked\r\n";
                break;
            case Framing::unfinished:
                head +=
                    "content-length: " + std::to_string(body.size() + 1 + piece % 4096) + "\r\n";
                break;
            case Framing::expect_or_reset:
                head += "expect: 100-continue\r\ncontent-length: " + std::to_string(body.size()) +
                        "\r\n";
                break;
        }
        head += "\r\n";
        bool sent = send(head);
        std::size_t step = piece_size(piece, body.size());
        for (std::size_t at = 0; sent && at < body.size(); at += step) {
            std::string_view part = std::string_view(body).substr(at, step);
            if (framing == Framing::chunked_or_empty_end) {
                char size[20];
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                sent = send(size + std::string(part) + "\r\n");
            } else {
                sent = send(part);
            }
        }
        if (sent && framing == Framing::chunked_or_empty_end) {
            sent = send("0\r\n\r\n");
        }
        if (framing == Framing::unfinished) {
            error_code ignored;
            stream_.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
            done_ = true;
        }
        auto reply = read_reply();
        if (!reply) {
            done_ = true;
        }
        return reply;
    }

private:
    bool send(std::string_view bytes) {
        error_code ec;
        asio::write(stream_, asio::buffer(bytes), ec);
        return !ec;
    }

    bool fill() {
        char buffer[16384];
        error_code ec;
        std::size_t n = stream_.read_some(asio::buffer(buffer), ec);
        in_.append(buffer, n);
        return !ec || n > 0;
    }

    std::optional<Reply> read_reply() {
        for (;;) {
            std::size_t end;
            while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
                if (!fill()) {
                    return std::nullopt;
                }
            }
            std::string head = in_.substr(0, end + 2);
            in_.erase(0, end + 4);
            Reply reply;
            if (head.size() < 12 || !head.starts_with("HTTP/1.1 ")) {
                return std::nullopt;
            }
            reply.status = static_cast<unsigned>(std::stoul(head.substr(9, 3)));
            if (reply.status < 200) {
                continue;  // 100 Continue
            }
            std::size_t length = 0;
            for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
                std::size_t eol = head.find("\r\n", at);
                std::string line = head.substr(at, eol - at);
                at = eol + 2;
                std::size_t colon = line.find(':');
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
                if (name == "content-length") {
                    length = std::stoul(value);
                } else if (name == "upload-offset") {
                    reply.offset = value;
                } else if (name == "connection" && value == "close") {
                    done_ = true;
                }
            }
            while (in_.size() < length) {
                if (!fill()) {
                    return std::nullopt;
                }
            }
            reply.body = in_.substr(0, length);
            in_.erase(0, length);
            return reply;
        }
    }

    ssl::stream<tcp::socket>& stream_;
    std::string in_;
    bool done_ = false;
};

// ---- HTTP/2: nghttp2's client session keeps the framing and the flow control right, the
// input shapes the DATA frames.

class Http2Client {
public:
    explicit Http2Client(ssl::stream<tcp::socket>& stream) : stream_(stream) {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
        nghttp2_session_callbacks_set_select_padding_callback(callbacks, select_padding);
        nghttp2_session_client_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    }
    ~Http2Client() { nghttp2_session_del(session_); }
    Http2Client(const Http2Client&) = delete;
    Http2Client& operator=(const Http2Client&) = delete;

    struct Request {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string body;
        Framing framing = Framing::exact;
        std::size_t piece = 0;
        std::optional<std::uint8_t> padding;
    };

    // Sends REQUESTS together and waits until each is answered, reset or, when asked to stay
    // open, has sent its bytes. Their answers, in order; none for one without an answer.
    std::vector<std::optional<Reply>> exchange(std::vector<Request> requests) {
        std::vector<std::int32_t> ids;
        for (auto& request : requests) {
            ids.push_back(submit(std::move(request)));
        }
        run();
        std::vector<std::optional<Reply>> replies;
        for (auto id : ids) {
            auto it = streams_.find(id);
            if (it != streams_.end() && it->second.answered) {
                replies.push_back(std::move(it->second.reply));
            } else {
                replies.push_back(std::nullopt);
            }
        }
        return replies;
    }

private:
    struct Stream {
        Request request;
        std::size_t sent = 0;
        bool closed = false;
        bool answered = false;
        bool held = false;  // left open on purpose, every byte sent
        bool reset_due = false;
        Reply reply;
    };

    std::int32_t submit(Request request) {
        std::vector<nghttp2_nv> nva;
        std::vector<std::pair<std::string, std::string>> fields = {{":method", request.method},
                                                                   {":scheme", "https"},
                                                                   {":path", request.path},
                                                                   {":authority", "pc"}};
        fields.insert(fields.end(), request.fields.begin(), request.fields.end());
        for (auto& [name, value] : fields) {
            nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                           reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                           NGHTTP2_NV_FLAG_NONE});
        }
        nghttp2_data_provider provider{};
        provider.read_callback = read_body;
        bool headers_only =
            request.body.empty() && request.framing == Framing::chunked_or_empty_end;
        std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                                 headers_only ? nullptr : &provider, nullptr);
        if (id > 0) {
            streams_[id].request = std::move(request);
        }
        return id;
    }

    bool settled() const {
        return std::all_of(streams_.begin(), streams_.end(), [](const auto& entry) {
            return entry.second.closed || entry.second.held;
        });
    }

    void run() {
        std::vector<std::uint8_t> out;
        for (;;) {
            for (auto& [id, stream] : streams_) {
                if (std::exchange(stream.reset_due, false)) {
                    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
                }
            }
            out.clear();
            const std::uint8_t* data = nullptr;
            while (auto n = nghttp2_session_mem_send(session_, &data)) {
                if (n < 0) {
                    return;
                }
                out.insert(out.end(), data, data + n);
            }
            error_code ec;
            if (!out.empty()) {
                asio::write(stream_, asio::buffer(out), ec);
            }
            if (ec) {
                return;
            }
            if (std::any_of(streams_.begin(), streams_.end(),
                            [](const auto& entry) { return entry.second.reset_due; })) {
                continue;
            }
            if (settled() || nghttp2_session_want_read(session_) == 0) {
                return;
            }
            std::uint8_t buffer[16384];
            std::size_t got = stream_.read_some(asio::buffer(buffer), ec);
            if (got > 0 && nghttp2_session_mem_recv(session_, buffer, got) < 0) {
                return;
            }
            if (ec) {
                return;
            }
        }
    }

    Stream* find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : &it->second;
    }

    static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                             void* self) {
        Stream* stream = static_cast<Http2Client*>(self)->find(id);
        if (stream == nullptr) {
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        const Request& request = stream->request;
        std::size_t left = request.body.size() - stream->sent;
        if (left == 0) {
            switch (request.framing) {
                case Framing::unfinished:
                    stream->held = true;
                    return NGHTTP2_ERR_DEFERRED;
                case Framing::expect_or_reset:
                    stream->reset_due = true;
                    stream->held = true;
                    return NGHTTP2_ERR_DEFERRED;
                default:
                    *flags |= NGHTTP2_DATA_FLAG_EOF;
                    return 0;
            }
        }
        std::size_t n = std::min({left, length, piece_size(request.piece, request.body.size())});
        std::memcpy(buffer, request.body.data() + stream->sent, n);
        stream->sent += n;
        if (stream->sent == request.body.size() && request.framing == Framing::exact) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        }
        return static_cast<ssize_t>(n);
    }

    static ssize_t select_padding(nghttp2_session*, const nghttp2_frame* frame,
                                  std::size_t max_payload, void* self) {
        Stream* stream = static_cast<Http2Client*>(self)->find(frame->hd.stream_id);
        std::size_t length = frame->hd.length;
        if (frame->hd.type != NGHTTP2_DATA || stream == nullptr || !stream->request.padding) {
            return static_cast<ssize_t>(length);
        }
        return static_cast<ssize_t>(std::min(max_payload, length + 1 + *stream->request.padding));
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value,
                         std::size_t value_length, std::uint8_t, void* self) {
        Stream* stream = static_cast<Http2Client*>(self)->find(frame->hd.stream_id);
        if (stream == nullptr) {
            return 0;
        }
        std::string_view key(reinterpret_cast<const char*>(name), name_length);
        std::string text(reinterpret_cast<const char*>(value), value_length);
        if (key == ":status") {
            stream->reply.status = static_cast<unsigned>(std::stoul(text));
            stream->answered = stream->reply.status >= 200;
        } else if (key == "upload-offset") {
            stream->reply.offset = std::move(text);
        }
        return 0;
    }

    static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                       std::size_t length, void* self) {
        auto* client = static_cast<Http2Client*>(self);
        if (Stream* stream = client->find(id)) {
            stream->reply.body.append(reinterpret_cast<const char*>(data), length);
        }
        // Credit goes back at once: answers are small, and the session owns the window.
        return 0;
    }

    static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* self) {
        if (Stream* stream = static_cast<Http2Client*>(self)->find(id)) {
            stream->closed = true;
        }
        return 0;
    }

    ssl::stream<tcp::socket>& stream_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, Stream> streams_;
};

// ---- The service and its connections.

struct Harness {
    Identity phone = fuzz::new_identity("fuzz phone");
    std::shared_ptr<const tls::TlsServerConfig> tls;
    std::unique_ptr<ssl::context> contexts[2];  // HTTP/1.1, HTTP/2
    asio::io_context io;                        // for the client's blocking calls only
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};

    Harness() {
        auto server = fuzz::new_identity("fuzz server");
        auto config = tls::tls_server_config(server.cert_der, server.key_der);
        fuzz::check(config.has_value(), "no server configuration");
        tls = *config;
        contexts[0] = fuzz::client_context(phone, "http/1.1");
        contexts[1] = fuzz::client_context(phone, "h2");
    }
};

Harness& harness() {
    static Harness instance;
    return instance;
}

// One input's service with the harness's phone paired, and the connections it served.
class Service {
public:
    Service() {
        fixture_.state->devices.with([](DeviceStore& store) {
            store.devices.push_back(
                PairedDevice{harness().phone.fingerprint, "Fuzz", "Fuzz", "", {}});
            fuzz::check(save_devices(store).has_value(), "paired devices not saved");
        });
    }
    ~Service() {
        for (auto& ended : ended_) {
            fuzz::check(ended.wait_for(kEndLimit) == std::future_status::ready,
                        "a connection did not end after its client closed");
        }
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // A client connected and through its handshake, or none.
    std::unique_ptr<ssl::stream<tcp::socket>> connect(bool http2) {
        Harness& h = harness();
        auto client = std::make_unique<ssl::stream<tcp::socket>>(h.io, *h.contexts[http2]);
        client->next_layer().connect(h.acceptor.local_endpoint());
        serve(h.acceptor.accept(fixture_.runtime.executor()),
              client->next_layer().local_endpoint());
        error_code ec;
        client->handshake(ssl::stream_base::client, ec);
        return ec ? nullptr : std::move(client);
    }

    const testing::ServiceFixture& fixture() const { return fixture_; }

private:
    void serve(tcp::socket socket, tcp::endpoint peer) {
        auto ended = std::make_shared<std::promise<void>>();
        ended_.push_back(ended->get_future());
        auto router = fixture_.router;
        server::Handler handler = [router](server::Request request) {
            return router->handle(std::move(request));
        };
        fixture_.runtime.spawn(
            socket.get_executor(),
            [](tcp::socket socket, std::shared_ptr<const tls::TlsServerConfig> tls,
               server::Handler handler, tcp::endpoint peer,
               std::shared_ptr<std::promise<void>> ended) -> asio::awaitable<void> {
                co_await server::serve_connection(std::move(socket), tls, std::move(handler), peer);
                ended->set_value();
            }(std::move(socket), harness().tls, std::move(handler), peer, ended));
    }

    testing::ServiceFixture fixture_{testing::ServiceOptions{.paired_phones = false}};
    std::vector<std::future<void>> ended_;
};

struct Plan {
    bool http2 = false;
    bool wrong_hash = false;
    bool queued = false;
    std::uint64_t size = 0;
    // Each op as read; offsets are settled as the answers come.
    struct Op {
        std::uint8_t code = 0;
        std::int8_t delta = 0;
        std::uint32_t length = 0;
        std::uint8_t extra = 0;
        std::size_t piece = 0;
        std::optional<std::uint8_t> padding;
    };
    std::vector<Op> ops;
};

Plan read_plan(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    Plan plan;
    std::uint8_t flags = static_cast<std::uint8_t>(in.take(1));
    plan.http2 = (flags & 1) != 0;
    plan.wrong_hash = (flags & 2) != 0;
    plan.queued = (flags & 4) != 0;
    plan.size = in.take(3) % (kMaxSize + 1);
    while (!in.empty() && plan.ops.size() < kMaxRequests) {
        Plan::Op op;
        op.code = static_cast<std::uint8_t>(in.take(1));
        if ((op.code & 3) == 2) {
            op.delta = static_cast<std::int8_t>(in.take(1));
        }
        if (((op.code >> 2) & 3) == 1) {
            op.length = in.take(3) % (kMaxSize + 1);
        } else if (((op.code >> 2) & 3) == 2) {
            op.extra = static_cast<std::uint8_t>(in.take(1));
        }
        op.piece = in.take(2);
        if (plan.http2 && (op.code & 0x40) != 0) {
            op.padding = static_cast<std::uint8_t>(in.take(1));
        }
        plan.ops.push_back(op);
    }
    return plan;
}

PatchPlan patch_for(const Plan::Op& op, std::uint64_t said, std::uint64_t size) {
    PatchPlan patch;
    switch (op.code & 3) {
        case 0:
            patch.offset = said;
            break;
        case 1:
            patch.offset = 0;
            break;
        case 2:
            patch.offset = static_cast<std::uint64_t>(
                std::max<std::int64_t>(0, static_cast<std::int64_t>(said) + op.delta));
            break;
        default:
            patch.offset = size;
            break;
    }
    std::uint64_t from = std::min(patch.offset, size);
    std::uint64_t length = 0;
    switch ((op.code >> 2) & 3) {
        case 0:
            length = size - from;
            break;
        case 1:
            length = op.length;
            break;
        case 2:
            length = size - from + 1 + op.extra;
            break;
        default:
            length = 0;
            break;
    }
    patch.body = file_bytes(patch.offset, patch.offset + length);
    patch.framing = static_cast<Framing>((op.code >> 4) & 3);
    patch.piece = op.piece;
    patch.padding = op.padding;
    patch.with_next = (op.code & 0x80) != 0;
    return patch;
}

// The upload id of a POST /uploads answer.
std::optional<std::string> upload_id(const Reply& reply) {
    constexpr std::string_view key = "\"upload_id\":\"";
    auto at = reply.body.find(key);
    if (reply.status != 201 || at == std::string::npos) {
        return std::nullopt;
    }
    at += key.size();
    return reply.body.substr(at, reply.body.find('"', at) - at);
}

// Whether the target folder holds a file of SIZE bytes with the file's content.
bool stored_whole(const std::filesystem::path& target, std::uint64_t size,
                  const std::string& hash) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(target, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && it->file_size() == size &&
            testing::content_hash(testing::read_file(it->path())) == hash) {
            return true;
        }
    }
    return false;
}

// With MARVOLIN_FUZZ_SHOW_REPLIES set, each PATCH and its answer go to stderr, to see what an
// input reaches.
void show(const PatchPlan& patch, const std::optional<Reply>& reply) {
    static const bool wanted = std::getenv("MARVOLIN_FUZZ_SHOW_REPLIES") != nullptr;
    if (wanted) {
        std::fprintf(stderr, "PATCH at %llu, %zu bytes: %u %s\n",
                     static_cast<unsigned long long>(patch.offset), patch.body.size(),
                     reply ? reply->status : 0, reply ? reply->body.c_str() : "(no answer)");
    }
}

// The checks on one PATCH answer; the offset the server last gave.
std::uint64_t check_patch_reply(const Reply& reply, const Plan& plan, const std::string& hash,
                                const testing::ServiceFixture& fixture, std::uint64_t said) {
    if (reply.status == 201) {
        fuzz::check(!plan.wrong_hash, "an upload with the wrong hash was stored");
        fuzz::check(stored_whole(fixture.target(), plan.size, hash),
                    "a stored upload does not hold the file's bytes");
    }
    std::optional<std::uint64_t> offset;
    if (reply.offset) {
        offset = server::parse_upload_offset(*reply.offset);
        fuzz::check(offset.has_value(), "an answered offset is no number");
    } else if (auto at = reply.body.find("\"offset\":"); at != std::string::npos) {
        // A refused offset: the answer names the one the server is at.
        offset = std::strtoull(reply.body.c_str() + at + 9, nullptr, 10);
    }
    if (!offset) {
        return said;
    }
    fuzz::check(*offset <= plan.size, "an answered offset lies past the file");
    return *offset;
}

std::string announcement(const Plan& plan, const std::string& hash) {
    std::string announced = hash;
    if (plan.wrong_hash) {
        announced[0] = announced[0] == 'A' ? 'B' : 'A';
    }
    std::string queue;
    if (plan.queued) {
        queue =
            R"(,"queue":{"index":2,"total":3,"bytes_left":)" + std::to_string(plan.size + 99) + "}";
    }
    return R"({"name":"IMG_0001.JPG","size":)" + std::to_string(plan.size) + R"(,"hash":")" +
           announced + "\"" + queue + "}";
}

void run_http1(const Plan& plan, const std::string& hash, Service& service) {
    auto stream = service.connect(false);
    if (!stream) {
        return;
    }
    auto client = std::make_unique<Http1Client>(*stream);
    auto created = client->exchange("POST", "/uploads", "content-type: application/json\r\n",
                                    announcement(plan, hash), Framing::exact, 0);
    auto id = created ? upload_id(*created) : std::nullopt;
    if (!id) {
        return;
    }
    std::uint64_t said = 0;
    for (const auto& op : plan.ops) {
        if (client->done()) {
            // A phone goes on over a new connection.
            client.reset();
            stream = service.connect(false);
            if (!stream) {
                return;
            }
            client = std::make_unique<Http1Client>(*stream);
        }
        PatchPlan patch = patch_for(op, said, plan.size);
        auto reply = client->exchange("PATCH", "/uploads/" + *id,
                                      "upload-offset: " + std::to_string(patch.offset) + "\r\n",
                                      patch.body, patch.framing, patch.piece);
        show(patch, reply);
        if (reply) {
            said = check_patch_reply(*reply, plan, hash, service.fixture(), said);
        }
    }
}

void run_http2(const Plan& plan, const std::string& hash, Service& service) {
    auto stream = service.connect(true);
    if (!stream) {
        return;
    }
    Http2Client client(*stream);
    auto created = client.exchange({Http2Client::Request{"POST",
                                                         "/uploads",
                                                         {{"content-type", "application/json"}},
                                                         announcement(plan, hash),
                                                         Framing::exact,
                                                         0,
                                                         std::nullopt}});
    auto id = created[0] ? upload_id(*created[0]) : std::nullopt;
    if (!id) {
        return;
    }
    std::uint64_t said = 0;
    std::vector<Http2Client::Request> batch;
    std::vector<PatchPlan> shown;
    for (std::size_t i = 0; i < plan.ops.size(); ++i) {
        PatchPlan patch = patch_for(plan.ops[i], said, plan.size);
        PatchPlan& seen = shown.emplace_back();
        seen.offset = patch.offset;
        seen.body.resize(patch.body.size());
        batch.push_back(Http2Client::Request{"PATCH",
                                             "/uploads/" + *id,
                                             {{"upload-offset", std::to_string(patch.offset)}},
                                             std::move(patch.body),
                                             patch.framing,
                                             patch.piece,
                                             patch.padding});
        if (patch.with_next && i + 1 < plan.ops.size()) {
            continue;
        }
        auto replies = client.exchange(std::move(batch));
        for (std::size_t r = 0; r < replies.size(); ++r) {
            show(shown[r], replies[r]);
            if (replies[r]) {
                said = check_patch_reply(*replies[r], plan, hash, service.fixture(), said);
            }
        }
        batch.clear();
        shown.clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Plan plan = read_plan(data, size);
    std::string hash = testing::content_hash(file_bytes(0, plan.size));
    Service service;
    if (plan.http2) {
        run_http2(plan, hash, service);
    } else {
        run_http1(plan, hash, service);
    }
    return 0;
}
