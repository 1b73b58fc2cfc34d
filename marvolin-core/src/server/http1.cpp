#include "server/http1.hpp"

#include <array>
#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "server/api_error.hpp"
#include "server/deadline.hpp"
#include "server/header_names.hpp"

namespace marvolin::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

using Parser = http::request_parser<http::buffer_body>;

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyChunk = 64 * 1024;
// Beast reads as much as the read buffer has free room (at least 512 bytes). Left at the size
// the header needed, a 16 KiB TLS record comes out in 512-byte pieces, a wake-up each.
// Reserving also raises the buffer's bound to this size, so from the body on a framing line
// (chunk size, extension, trailer) may take up to 64 KiB: still bounded.
constexpr std::size_t kReadReserve = 64 * 1024;
// After an answer that left the body unread: how much of the rest is still read and dropped,
// and for how long, so that closing does not reset the connection before the client has read
// the answer. A longer body is cut off.
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);

// The body of the request being served, read from the connection piece by piece as the
// handler asks for it. Valid only while the handler runs: detach() cuts it off after that.
class Http1Body final : public BodyStream {
public:
    Http1Body(TlsStream& stream, beast::flat_buffer& buffer, Parser& parser, bool expect_continue)
        : stream_(&stream),
          buffer_(&buffer),
          parser_(&parser),
          expect_continue_(expect_continue),
          deadline_(stream.next_layer()) {}

    asio::awaitable<BodyRead> next(std::chrono::milliseconds limit) override {
        if (!failure_.empty()) {
            co_return failed(failure_);
        }
        if (parser_ == nullptr) {
            co_return failed("the request has been answered");
        }
        if (parser_->is_done()) {
            co_return BodyRead{BodyRead::Kind::end, {}, {}};
        }
        if (expect_continue_) {
            expect_continue_ = false;
            if (auto sent = co_await send_continue(); !sent) {
                co_return fail(sent.error());
            }
        }
        co_return co_await read_chunk(limit);
    }

    // The whole body was read and the connection can carry the next request.
    bool complete() const { return failure_.empty() && parser_ != nullptr && parser_->is_done(); }
    void detach() { parser_ = nullptr; }

private:
    static BodyRead failed(std::string text) {
        return BodyRead{BodyRead::Kind::error, {}, std::move(text)};
    }
    BodyRead fail(std::string text) {
        failure_ = std::move(text);
        return failed(failure_);
    }

    asio::awaitable<ServeResult> send_continue() {
        http::response<http::empty_body> interim{http::status::continue_, 11};
        auto [ec, n] = co_await http::async_write(*stream_, interim, as_result);
        if (ec) {
            co_return serve_error(ec.message());
        }
        co_return ServeResult{};
    }

    asio::awaitable<BodyRead> read_chunk(std::chrono::milliseconds limit) {
        for (;;) {
            auto& body = parser_->get().body();
            body.data = chunk_.data();
            body.size = chunk_.size();
            body.more = true;
            deadline_.start(limit);
            auto [ec, n] = co_await http::async_read_some(*stream_, *buffer_, *parser_, as_result);
            deadline_.finish();
            // Only a read the deadline cut short is a time-out; one that completed just before
            // keeps its bytes.
            if (ec && deadline_.fired()) {
                failure_ = "no request body byte arrived in time";
                co_return BodyRead{BodyRead::Kind::timeout, {}, failure_};
            }
            if (ec == http::error::need_buffer) {
                ec = {};
            }
            if (ec == http::error::buffer_overflow) {
                co_return fail("framing line too long");
            }
            if (ec) {
                co_return fail(ec.message());
            }
            std::size_t got = chunk_.size() - body.size;
            if (got > 0) {
                co_return BodyRead{BodyRead::Kind::data, {chunk_.data(), got}, {}};
            }
            if (parser_->is_done()) {
                co_return BodyRead{BodyRead::Kind::end, {}, {}};
            }
        }
    }

    TlsStream* stream_;
    beast::flat_buffer* buffer_;
    Parser* parser_;
    bool expect_continue_;
    IdleDeadline deadline_;
    std::string failure_;
    std::array<std::uint8_t, kBodyChunk> chunk_{};
};

// The path of an origin-form target, or of an absolute-form one ("https://host:port/path").
std::string_view target_path(std::string_view target) {
    target = target.substr(0, target.find('?'));
    if (target.starts_with('/')) {
        return target;
    }
    auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) {
        return target;
    }
    auto path_start = target.find('/', scheme_end + 3);
    return path_start == std::string_view::npos ? "/" : target.substr(path_start);
}

Request to_request(const http::request<http::buffer_body>& message,
                   std::shared_ptr<BodyStream> body) {
    Request request;
    request.method = std::string(message.method_string());
    request.path = std::string(target_path(message.target()));
    for (const auto& field : message) {
        request.headers.emplace_back(lower_header_name(field.name_string()),
                                     std::string(field.value()));
    }
    request.body = std::move(body);
    return request;
}

asio::awaitable<Response> call_handler(const Handler& handler, Request request) {
    try {
        co_return co_await handler(std::move(request));
    } catch (const std::exception&) {
        co_return internal_failure_response();
    }
}

asio::awaitable<ServeResult> write_response(TlsStream& stream, Response response, bool keep_alive) {
    http::response<http::string_body> message{static_cast<http::status>(response.status), 11};
    for (auto& [name, value] : response.headers) {
        message.insert(name, value);
    }
    message.keep_alive(keep_alive);
    if (status_allows_body(response.status)) {
        message.body() = std::move(response.body);
        message.prepare_payload();
    }
    auto [ec, n] = co_await http::async_write(stream, message, as_result);
    if (ec) {
        co_return serve_error(ec.message());
    }
    co_return ServeResult{};
}

// Half-closes the connection, then drops what the client still sends until it closes too or
// the linger bounds run out.
asio::awaitable<void> close_after_reply(TlsStream& stream, bool body_left) {
    error_code ignored;
    stream.next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (!body_left) {
        co_return;
    }
    IdleDeadline deadline(stream.next_layer(), kLingerTime);
    std::array<char, 16 * 1024> sink;
    for (std::size_t dropped = 0; dropped < kLingerBytes;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), as_result);
        if (ec) {
            break;
        }
        dropped += n;
    }
}

// Waits for the next request's header; an idle connection of a stopped server ends instead.
asio::awaitable<std::pair<error_code, bool>> read_header_unless_stopped(
    TlsStream& stream, beast::flat_buffer& buffer, Parser& parser,
    const ConnectionOptions& options) {
    using namespace asio::experimental::awaitable_operators;
    if (!options.shutdown) {
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, as_result);
        co_return std::pair{ec, false};
    }
    if (shutting_down(options)) {
        co_return std::pair{error_code{}, true};
    }
    watch::Receiver<bool> shutdown = *options.shutdown;
    auto first =
        co_await (http::async_read_header(stream, buffer, parser, as_result) || shutdown.changed());
    if (first.index() == 1) {
        co_return std::pair{error_code{}, true};
    }
    co_return std::pair{std::get<0>(std::get<0>(first)), false};
}

// The answer to a request whose head cannot be parsed; none for a failure of the transport,
// where no reply can get through.
std::optional<std::uint16_t> refusal_status(error_code ec, const beast::flat_buffer& buffer) {
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream) {
        return std::nullopt;
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        // Past the request line, it is the header fields that are too large.
        std::string_view head(static_cast<const char*>(buffer.data().data()), buffer.size());
        return head.find('\n') == std::string_view::npos ? 400 : 431;
    }
    return 400;
}

asio::awaitable<void> refuse(TlsStream& stream, std::uint16_t status) {
    if (co_await write_response(stream, Response::empty(status), false)) {
        co_await close_after_reply(stream, true);
    }
}

}  // namespace

asio::awaitable<ServeResult> serve_http1(TlsStream& stream, std::string prefetched,
                                         const Handler& handler, const ConnectionOptions& options,
                                         StrangerGuard& guard) {
    // Bounded like the header section: every line outside the body proper (request line,
    // chunk sizes and extensions, trailers) must fit, or the read fails instead of growing.
    beast::flat_buffer buffer(kHeaderLimit);
    buffer.commit(asio::buffer_copy(buffer.prepare(prefetched.size()), asio::buffer(prefetched)));
    for (;;) {
        Parser parser;
        parser.body_limit(boost::none);
        parser.header_limit(kHeaderLimit);
        auto [ec, stopped] = co_await read_header_unless_stopped(stream, buffer, parser, options);
        if (stopped) {
            co_return ServeResult{};
        }
        if (ec == http::error::end_of_stream || (is_peer_close(ec) && buffer.size() == 0)) {
            co_return ServeResult{};
        }
        if (ec) {
            if (auto refusal = refusal_status(ec, buffer)) {
                co_await refuse(stream, *refusal);
            }
            co_return serve_error(ec.message());
        }
        guard.request_started();
        const auto& message = parser.get();
        bool expect_continue = beast::iequals(message[http::field::expect], "100-continue");
        bool wants_keep_alive = message.keep_alive();
        buffer.reserve(kReadReserve);
        auto body = std::make_shared<Http1Body>(stream, buffer, parser, expect_continue);
        Response response = co_await call_handler(handler, to_request(message, body));
        // A body the handler left unread may be unbounded: rather than drain it, close.
        bool body_read = body->complete();
        bool keep_alive = wants_keep_alive && body_read && !shutting_down(options);
        body->detach();
        if (auto written = co_await write_response(stream, std::move(response), keep_alive);
            !written) {
            co_return written;
        }
        if (!keep_alive) {
            co_await close_after_reply(stream, !body_read);
            co_return ServeResult{};
        }
        guard.request_finished();
    }
}

}  // namespace marvolin::server
