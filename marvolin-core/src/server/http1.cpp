#include "server/http1.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "platform/socket_queue.hpp"
#include "server/api_error.hpp"
#include "server/deadline.hpp"
#include "server/header_names.hpp"

namespace marvolin::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

using Parser = http::request_parser<http::buffer_body>;

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyChunk = 64 * 1024;
// After an answer that left the body unread: how much of the rest is still read and dropped,
// and for how long, so that closing does not reset the connection before the client has read
// the answer. A longer body is cut off.
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);

std::span<std::uint8_t> writable(asio::mutable_buffer buffer) {
    return {static_cast<std::uint8_t*>(buffer.data()), buffer.size()};
}

// The bytes of MESSAGE as they go on the wire.
template <class Message>
std::string serialize(const Message& message) {
    std::ostringstream out;
    out << message;
    return std::move(out).str();
}

// Reads what has arrived into the free room of BUFFER, whose bound also bounds every line
// outside a body proper. A peer that closes before a byte of the message ends the stream.
asio::awaitable<error_code> read_more(TlsStream& stream, beast::flat_buffer& buffer,
                                      const Parser& parser) {
    std::size_t room = buffer.max_size() - buffer.size();
    if (room == 0) {
        co_return http::error::buffer_overflow;
    }
    auto [ec, n] = co_await stream.read_some(writable(buffer.prepare(room)));
    if (is_peer_close(ec) && buffer.size() == 0 && !parser.got_some()) {
        co_return http::error::end_of_stream;
    }
    if (ec == asio::error::eof) {
        co_return http::error::partial_message;
    }
    buffer.commit(n);
    co_return ec;
}

// Reads until PARSER has the whole header. A stranger's request that is late ends the read.
asio::awaitable<error_code> read_header(TlsStream& stream, beast::flat_buffer& buffer,
                                        Parser& parser, const StrangerGuard& guard) {
    for (;;) {
        if (buffer.size() > 0) {
            error_code ec;
            buffer.consume(parser.put(buffer.data(), ec));
            if (!ec && parser.is_header_done()) {
                co_return error_code{};
            }
            if (ec && ec != http::error::need_more) {
                co_return ec;
            }
            if (!ec) {
                continue;
            }
        }
        if (guard.late()) {
            co_return asio::error::operation_aborted;
        }
        if (auto ec = co_await read_more(stream, buffer, parser)) {
            co_return ec;
        }
    }
}

// The body of the request being served, read from the connection piece by piece as the
// handler asks for it. Valid only while the handler runs: detach() cuts it off after that.
// A body of known length goes from the TLS layer straight into the reader's buffer; only a
// chunked one passes through the parser.
class Http1Body final : public BodyStream {
public:
    Http1Body(TlsStream& stream, beast::flat_buffer& buffer, Parser& parser, bool expect_continue,
              StrangerGuard& guard, StrangerGuard::Ticket ticket)
        : stream_(&stream),
          buffer_(&buffer),
          parser_(&parser),
          expect_continue_(expect_continue),
          chunked_(parser.chunked()),
          remaining_(parser.content_length().value_or(0)),
          deadline_(stream.socket()),
          guard_(&guard),
          ticket_(ticket) {
        note_if_complete();
    }

    asio::awaitable<BodyRead> next(std::chrono::milliseconds limit) override {
        if (auto early = co_await start_read()) {
            co_return std::move(*early);
        }
        if (chunk_.empty()) {
            chunk_.resize(kBodyChunk);
        }
        if (chunked_) {
            co_return co_await read_chunked(limit);
        }
        co_return co_await read_known(chunk_, limit);
    }

    asio::awaitable<BodyRead> read_into(std::span<std::uint8_t> out,
                                        std::chrono::milliseconds limit) override {
        if (chunked_) {
            co_return co_await BodyStream::read_into(out, limit);
        }
        if (auto early = co_await start_read()) {
            co_return std::move(*early);
        }
        co_return co_await read_known(out, limit);
    }

    // The whole body was read and the connection can carry the next request.
    bool complete() const { return failure_.empty() && parser_ != nullptr && done(); }
    void detach() { parser_ = nullptr; }

private:
    static BodyRead failed(std::string text) {
        return BodyRead{BodyRead::Kind::error, {}, std::move(text)};
    }
    BodyRead fail(std::string text) {
        failure_ = std::move(text);
        return failed(failure_);
    }
    BodyRead timed_out() {
        failure_ = "no request body byte arrived in time";
        return BodyRead{BodyRead::Kind::timeout, {}, failure_};
    }
    bool done() const { return chunked_ ? parser_->is_done() : remaining_ == 0; }
    // Tells the guard once the whole request has come.
    BodyRead note_if_complete(BodyRead read = {}) {
        if (done()) {
            guard_->request_received(ticket_);
        }
        return read;
    }

    // What a read gives before any byte is read: a failure, the end, or nothing.
    asio::awaitable<std::optional<BodyRead>> start_read() {
        if (!failure_.empty()) {
            co_return failed(failure_);
        }
        if (parser_ == nullptr) {
            co_return failed("the request has been answered");
        }
        if (done()) {
            co_return BodyRead{BodyRead::Kind::end, {}, {}};
        }
        if (guard_->late()) {
            co_return fail("request not received in time");
        }
        if (expect_continue_) {
            expect_continue_ = false;
            http::response<http::empty_body> interim{http::status::continue_, 11};
            if (auto ec = co_await stream_->write(serialize(interim))) {
                co_return fail(ec.message());
            }
        }
        co_return std::nullopt;
    }

    asio::awaitable<BodyRead> read_known(std::span<std::uint8_t> out,
                                         std::chrono::milliseconds limit) {
        out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_)));
        // Bytes that came with the header first.
        std::size_t got = asio::buffer_copy(asio::buffer(out.data(), out.size()), buffer_->data());
        buffer_->consume(got);
        if (got == 0) {
            deadline_.start(limit);
            auto [ec, n] = co_await stream_->read_some(out);
            deadline_.finish();
            // Only a read the deadline cut short is a time-out; one that completed just before
            // keeps its bytes.
            if (ec && deadline_.fired()) {
                co_return timed_out();
            }
            if (is_peer_close(ec)) {
                co_return fail(http::make_error_code(http::error::partial_message).message());
            }
            if (ec) {
                co_return fail(ec.message());
            }
            got = n;
        }
        remaining_ -= got;
        co_return note_if_complete(BodyRead{BodyRead::Kind::data, out.first(got), {}});
    }

    asio::awaitable<BodyRead> read_chunked(std::chrono::milliseconds limit) {
        for (;;) {
            auto& body = parser_->get().body();
            body.data = chunk_.data();
            body.size = chunk_.size();
            body.more = true;
            error_code ec;
            std::size_t used = 0;
            if (buffer_->size() > 0) {
                used = parser_->put(buffer_->data(), ec);
                buffer_->consume(used);
                if (ec == http::error::need_buffer) {
                    ec = {};
                }
                if (ec && ec != http::error::need_more) {
                    co_return fail(ec.message());
                }
            }
            std::size_t got = chunk_.size() - body.size;
            if (got > 0) {
                co_return note_if_complete(
                    BodyRead{BodyRead::Kind::data, {chunk_.data(), got}, {}});
            }
            if (parser_->is_done()) {
                co_return note_if_complete(BodyRead{BodyRead::Kind::end, {}, {}});
            }
            if (guard_->late()) {
                co_return fail("request not received in time");
            }
            if (!ec && used > 0) {
                continue;  // a framing line was taken; the parser goes on from there
            }
            deadline_.start(limit);
            ec = co_await read_more(*stream_, *buffer_, *parser_);
            deadline_.finish();
            if (ec && deadline_.fired()) {
                co_return timed_out();
            }
            if (ec == http::error::buffer_overflow) {
                co_return fail("framing line too long");
            }
            if (ec) {
                co_return fail(ec.message());
            }
        }
    }

    TlsStream* stream_;
    beast::flat_buffer* buffer_;
    Parser* parser_;
    bool expect_continue_;
    bool chunked_;
    std::uint64_t remaining_;  // of a body of known length
    IdleDeadline deadline_;
    std::string failure_;
    std::vector<std::uint8_t> chunk_;  // for next()
    StrangerGuard* guard_;
    StrangerGuard::Ticket ticket_;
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
    if (auto ec = co_await stream.write(serialize(message))) {
        co_return serve_error(ec.message());
    }
    co_return ServeResult{};
}

// Half-closes the connection, then drops what the client still sends until it closes too or
// the linger bounds run out.
asio::awaitable<void> close_after_reply(TlsStream& stream, bool body_left) {
    error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (!body_left) {
        co_return;
    }
    IdleDeadline deadline(stream.socket(), kLingerTime);
    std::vector<std::uint8_t> sink(kBodyChunk);
    for (std::size_t dropped = 0; dropped < kLingerBytes;) {
        auto [ec, n] = co_await stream.read_some(sink);
        if (ec) {
            break;
        }
        dropped += n;
    }
}

// Waits until the kernel has sent all that was written, so that a stranger that does not read
// cannot have answers pile up in the socket while we read on; the stranger guard closes the
// socket once the answer limit passes, which ends the wait. No event tells of an emptied send
// queue, so it is looked at with growing pauses.
asio::awaitable<error_code> wait_until_sent(TlsStream& stream) {
    using namespace std::chrono_literals;
    asio::steady_timer pause(stream.get_executor());
    auto wait = 1ms;
    for (;;) {
        auto unsent = unsent_bytes(stream.socket().native_handle());
        if (!unsent) {
            co_return error_code(unsent.error().os_code, boost::system::system_category());
        }
        if (*unsent == 0) {
            co_return error_code{};
        }
        pause.expires_after(wait);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        wait = std::min<std::chrono::milliseconds>(wait * 2, 100ms);
    }
}

// Enlists a wait on STREAM for the server's stop, which cancels it; an empty result when the
// server has stopped already.
StopSignal::Waiting enlist_for_stop(TlsStream& stream, const ConnectionOptions& options) {
    return options.stop->enlist(stream.get_executor(), [&stream] {
        error_code ignored;
        stream.socket().cancel(ignored);
    });
}

// Waits for the first byte of the next request; an idle connection of a stopped server ends
// instead. Between requests the connection holds no buffer.
asio::awaitable<std::pair<error_code, bool>> wait_for_request(TlsStream& stream,
                                                              beast::flat_buffer& buffer,
                                                              const ConnectionOptions& options) {
    if (shutting_down(options)) {
        co_return std::pair{error_code{}, true};
    }
    if (buffer.size() > 0) {
        co_return std::pair{error_code{}, false};
    }
    buffer.shrink_to_fit();
    if (!options.stop) {
        co_return std::pair{co_await stream.wait_for_data(), false};
    }
    auto waiting = enlist_for_stop(stream, options);
    if (!waiting) {
        co_return std::pair{error_code{}, true};
    }
    auto ec = co_await stream.wait_for_data();
    co_return std::pair{ec, ec == asio::error::operation_aborted && shutting_down(options)};
}

// Reads the rest of a request's head; a server that stops meanwhile ends the read (true), so a
// head still arriving is never served on the stopped service's state nor holds that state.
asio::awaitable<std::pair<error_code, bool>> read_header_unless_stopped(
    TlsStream& stream, beast::flat_buffer& buffer, Parser& parser, const StrangerGuard& guard,
    const ConnectionOptions& options) {
    if (!options.stop) {
        co_return std::pair{co_await read_header(stream, buffer, parser, guard), false};
    }
    if (shutting_down(options)) {
        co_return std::pair{error_code{}, true};
    }
    auto waiting = enlist_for_stop(stream, options);
    if (!waiting) {
        co_return std::pair{error_code{}, true};
    }
    auto ec = co_await read_header(stream, buffer, parser, guard);
    // The rest of the head and the stop may come together.
    if (shutting_down(options)) {
        co_return std::pair{error_code{}, true};
    }
    co_return std::pair{ec, false};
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

std::string_view trim_blanks(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A transfer coding that names something real, which we do not decode.
bool is_unimplemented_coding(std::string_view name) {
    for (std::string_view known : {"gzip", "x-gzip", "deflate", "compress", "x-compress"}) {
        if (beast::iequals(name, known)) {
            return true;
        }
    }
    return false;
}

// Why a body's framing cannot be trusted, as the answer's status and the reason. The parser
// takes any coding list it does not recognise as "no body", so the body would be read as the
// next request: only a single, plain "chunked" is let through, and never beside a length.
std::optional<std::pair<std::uint16_t, std::string_view>> framing_refusal(const Parser& parser) {
    const auto& message = parser.get();
    auto codings = message.equal_range(http::field::transfer_encoding);
    if (codings.first == codings.second) {
        return std::nullopt;
    }
    if (message.count(http::field::content_length) > 0) {
        return std::pair{400, "request with both Transfer-Encoding and Content-Length"};
    }
    if (std::next(codings.first) == codings.second && parser.chunked() &&
        beast::iequals(trim_blanks(codings.first->value()), "chunked")) {
        return std::nullopt;
    }
    bool unimplemented = false;
    for (auto it = codings.first; it != codings.second; ++it) {
        std::string_view rest = it->value();
        for (;;) {
            auto comma = rest.find(',');
            std::string_view name = trim_blanks(rest.substr(0, comma));
            if (is_unimplemented_coding(name)) {
                unimplemented = true;
            } else if (!beast::iequals(name, "chunked")) {
                return std::pair{400, "request with an unknown Transfer-Encoding"};
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    if (unimplemented) {
        return std::pair{501, "request with a transfer coding that is not implemented"};
    }
    return std::pair{400, "request with a Transfer-Encoding other than chunked"};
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
    // A late request's reads end at once; the reply is this connection's last.
    guard.on_late([&stream] {
        error_code ignored;
        stream.socket().cancel(ignored);
    });
    // Bounded like the header section: every line outside the body proper (request line,
    // chunk sizes and extensions, trailers) must fit, or the read fails instead of growing.
    beast::flat_buffer buffer(kHeaderLimit);
    buffer.commit(asio::buffer_copy(buffer.prepare(prefetched.size()), asio::buffer(prefetched)));
    for (;;) {
        auto [waited, stopped] = co_await wait_for_request(stream, buffer, options);
        if (guard.late()) {
            co_return serve_error(*guard.closed_because());  // not a byte came to answer
        }
        if (stopped || is_peer_close(waited)) {
            co_return ServeResult{};
        }
        if (waited) {
            co_return serve_error(waited.message());
        }
        const auto ticket = guard.request_begins();
        Parser parser;
        parser.body_limit(boost::none);
        parser.header_limit(kHeaderLimit);
        auto [ec, stopped_in_head] =
            co_await read_header_unless_stopped(stream, buffer, parser, guard, options);
        if (stopped_in_head) {
            co_return ServeResult{};
        }
        if (guard.late()) {
            co_await refuse(stream, 408);
            co_return serve_error(*guard.closed_because());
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
        if (auto refusal = framing_refusal(parser)) {
            co_await refuse(stream, refusal->first);
            co_return serve_error(std::string(refusal->second));
        }
        // The head is in: the buffer it came through is given back unless bytes came after it,
        // so a body that trickles in (it goes straight to the handler) holds none meanwhile.
        if (buffer.size() == 0) {
            buffer.shrink_to_fit();
        }
        const auto& message = parser.get();
        bool expect_continue = beast::iequals(message[http::field::expect], "100-continue");
        bool wants_keep_alive = message.keep_alive();
        auto body =
            std::make_shared<Http1Body>(stream, buffer, parser, expect_continue, guard, ticket);
        Response response = co_await call_handler(handler, to_request(message, body));
        // A body the handler left unread may be unbounded: rather than drain it, close.
        bool body_read = body->complete();
        body->detach();
        guard.request_received(ticket);
        if (guard.late()) {
            response = Response::empty(408);
        }
        bool keep_alive = wants_keep_alive && body_read && !shutting_down(options) && !guard.late();
        guard.answer_begins(ticket);
        if (auto written = co_await write_response(stream, std::move(response), keep_alive);
            !written) {
            co_return written;
        }
        if (!keep_alive) {
            co_await close_after_reply(stream, !body_read);
            if (guard.late()) {
                co_return serve_error(*guard.closed_because());
            }
            co_return ServeResult{};
        }
        if (guard.bounded()) {
            if (auto unsent = co_await wait_until_sent(stream)) {
                co_return serve_error(guard.closed_because().value_or(unsent.message()));
            }
        }
        guard.request_ends(ticket);
    }
}

}  // namespace marvolin::server
