// The nghttp2 server session: its settings, the callbacks that turn frames into requests,
// and the responses handed back to it.
#include "server/http2/connection.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "server/api_error.hpp"
#include "server/header_names.hpp"

namespace marvolin::server::http2_detail {

// Builds the session in a fixed order: callbacks and options, the session itself, our settings,
// then the bytes already read from the socket. The result is a serve_error at the first step that
// fails, and a default ServeResult once the session is ready.
ServeResult Http2Connection::start_session(const std::string& prefetched) {
    nghttp2_session_callbacks* raw_callbacks = nullptr;
    nghttp2_option* raw_option = nullptr;
    if (nghttp2_session_callbacks_new(&raw_callbacks) != 0 ||
        nghttp2_option_new(&raw_option) != 0) {
        // The temporary frees the callbacks object when the second allocation was the one that
        // failed.
        CallbacksPtr{raw_callbacks};
        return serve_error("out of memory");
    }
    CallbacksPtr callbacks{raw_callbacks};
    OptionPtr option{raw_option};
    nghttp2_session_callbacks_set_on_begin_headers_callback(raw_callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(raw_callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(raw_callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(raw_callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(raw_callbacks, on_stream_close);
    // Credit comes back only as handlers consume: see consume().
    nghttp2_option_set_no_auto_window_update(raw_option, 1);
    // Padded header values reach the handlers, which trim them as over HTTP/1.1.
    nghttp2_option_set_no_rfc9113_leading_and_trailing_ws_validation(raw_option, 1);

    nghttp2_session* raw_session = nullptr;
    if (int rv = nghttp2_session_server_new2(&raw_session, raw_callbacks, this, raw_option);
        rv != 0) {
        return serve_error(nghttp2_strerror(rv));
    }
    // Has to be stored before any input is fed: the callbacks run inside nghttp2_session_mem_recv
    // and reach the session through session_.
    session_.reset(raw_session);

    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kInitialWindow)},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, kMaxFrameSize},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderListSize},
    };
    int rv =
        nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings, std::size(settings));
    if (rv == 0) {
        // The initial window size in SETTINGS covers streams, not the connection, whose window
        // would stay at 65,535 bytes. Stream id 0 names the connection, so this raises it to the
        // same size.
        rv = nghttp2_session_set_local_window_size(session_.get(), NGHTTP2_FLAG_NONE, 0,
                                                   kInitialWindow);
    }
    if (rv == 0) {
        // Requests may start right here if the prefetched bytes hold complete header blocks. A
        // negative result is an nghttp2 error code; any other is a byte count and becomes 0, so
        // that it is not taken for a failure below.
        auto received = nghttp2_session_mem_recv(
            session_.get(), reinterpret_cast<const std::uint8_t*>(prefetched.data()),
            prefetched.size());
        rv = received < 0 ? static_cast<int>(received) : 0;
    }
    if (rv != 0) {
        return serve_error(nghttp2_strerror(rv));
    }
    return ServeResult{};
}

std::shared_ptr<StreamState> Http2Connection::find(std::int32_t id) const {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
}

// Runs once the request's header block is complete, without waiting for the body: the handler gets
// an Http2Body tied to this connection and stream, and reads while DATA frames still arrive.
void Http2Connection::start_request(const std::shared_ptr<StreamState>& stream) {
    if (goaway_last_stream_ && stream->id > *goaway_last_stream_) {
        // Arrived after our GOAWAY: the client retries it elsewhere.
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream->id,
                                  NGHTTP2_REFUSED_STREAM);
        wake_writer();
        guard_->request_ends(stream->ticket);
        return;
    }
    Request request;
    request.method = stream->method;
    // Routing sees the path without its query: "/info?x=1" becomes "/info". Without a '?' find
    // gives npos, and substr keeps the whole path.
    request.path = stream->path.substr(0, stream->path.find('?'));
    request.headers = std::move(stream->headers);
    request.body = std::make_shared<Http2Body>(shared_from_this(), stream);
    // From here on serve_stream reports the end of the request to guard_; on_stream_close does so
    // for streams where this is still false.
    stream->started = true;
    asio::co_spawn(stream_->get_executor(),
                   shared_from_this()->serve_stream(stream, std::move(request)), asio::detached);
}

asio::awaitable<void> Http2Connection::serve_stream(std::shared_ptr<StreamState> stream,
                                                    Request request) {
    auto self = shared_from_this();  // the session outlives every stream coroutine
    Response response;
    try {
        response = co_await handler_(std::move(request));
    } catch (const std::exception&) {
        response = internal_failure_response();
    }
    // Set before the pending bytes are released: from now on on_data_chunk credits new body bytes
    // at once instead of storing them for a handler that has finished.
    stream->answered = true;
    guard_->request_received(stream->ticket);  // the rest of its body is dropped
    // The size must be taken before drop_pending empties the queue, or the client would not get
    // back the credit for those bytes.
    consume(*stream, stream->pending_size());
    stream->drop_pending();
    wake_reader();
    if (shutting_down(options_)) {
        // The stop came while the handler ran: GOAWAY goes out ahead of the answer, so that
        // the client sends no further request here.
        send_goaway();
    }
    submit_response(*stream, std::move(response));
    guard_->request_ends(stream->ticket);
}

void Http2Connection::submit_response(StreamState& stream, Response response) {
    // The client may have reset the stream while the handler ran. The StreamState is still alive
    // through the coroutine's shared_ptr, but nghttp2 has already closed the stream.
    if (stream.closed || stopping_ || stream.responded) {
        return;
    }
    stream.responded = true;
    std::vector<std::pair<std::string, std::string>> fields;
    // HTTP/2 requires pseudo-headers ahead of the regular fields, so the status goes in first.
    // Field names must also be lowercase, hence the conversion in the loop.
    fields.emplace_back(":status", std::to_string(response.status));
    for (auto& [name, value] : response.headers) {
        fields.emplace_back(lower_header_name(name), std::move(value));
    }
    if (status_allows_body(response.status)) {
        fields.emplace_back("content-length", std::to_string(response.body.size()));
    } else {
        response.body.clear();
    }
    // The entries point into the strings of fields, so they are built after its last insertion: a
    // growing vector would move the strings. nghttp2 copies names and values during the submit, so
    // fields may go when this function returns.
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : fields) {
        nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                       reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                       NGHTTP2_NV_FLAG_NONE});
    }
    // The body is sent after this function returns, as flow control permits, so it lives in the
    // stream. The provider holds a plain pointer to that stream, which streams_ keeps until
    // on_stream_close.
    stream.response_body = std::move(response.body);
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = read_response;
    // Without a provider the HEADERS frame itself ends the stream, so an empty body needs no DATA
    // frame.
    int rv = nghttp2_submit_response(session_.get(), stream.id, nva.data(), nva.size(),
                                     stream.response_body.empty() ? nullptr : &provider);
    if (rv != 0) {
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream.id,
                                  NGHTTP2_INTERNAL_ERROR);
    }
    wake_writer();
}

// Creates the state that the later callbacks look up by stream id. Trailers also arrive as
// HEADERS, but in another category, and must not replace the state of a running request.
int Http2Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto* connection = static_cast<Http2Connection*>(self);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        auto stream =
            std::make_shared<StreamState>(frame->hd.stream_id, connection->stream_->get_executor());
        stream->ticket = connection->guard_->request_begins();
        connection->streams_[frame->hd.stream_id] = std::move(stream);
    }
    return 0;
}

int Http2Connection::on_header(nghttp2_session*, const nghttp2_frame* frame,
                               const std::uint8_t* name, std::size_t name_length,
                               const std::uint8_t* value, std::size_t value_length, std::uint8_t,
                               void* self) {
    auto* connection = static_cast<Http2Connection*>(self);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
        return 0;  // trailers carry nothing the handlers use
    }
    auto stream = connection->find(frame->hd.stream_id);
    if (!stream) {
        return 0;
    }
    std::string_view key(reinterpret_cast<const char*>(name), name_length);
    std::string text(reinterpret_cast<const char*>(value), value_length);
    if (key == ":method") {
        stream->method = std::move(text);
    } else if (key == ":path") {
        // Other pseudo-headers, such as :scheme and :authority, are dropped. Regular fields are
        // kept in order of arrival, with repeated names as separate entries.
        stream->path = std::move(text);
    } else if (!key.starts_with(':')) {
        stream->headers.emplace_back(std::string(key), std::move(text));
    }
    return 0;
}

int Http2Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto* connection = static_cast<Http2Connection*>(self);
    if (frame->hd.type == NGHTTP2_PING) {
        if ((frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) {
            connection->ping_outstanding_ = false;
        }
        return 0;
    }
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) {
        return 0;
    }
    auto stream = connection->find(frame->hd.stream_id);
    if (!stream) {
        return 0;
    }
    // One frame can pass both this test and the next: a GET without a body is a single HEADERS
    // frame with END_STREAM, which starts the request and ends its body.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        connection->start_request(stream);
    }
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
        stream->body_ended = true;
        connection->guard_->request_received(stream->ticket);
        stream->notify();
    }
    return 0;
}

int Http2Connection::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                                   const std::uint8_t* data, std::size_t length, void* self) {
    auto* connection = static_cast<Http2Connection*>(self);
    auto stream = connection->find(stream_id);
    if (!stream) {
        // The bytes have used up connection window even though no stream state is left to take
        // them.
        connection->return_credit(length);
        return 0;
    }
    if (stream->answered) {
        connection->consume(*stream, length);
        return 0;
    }
    // What lands in a waiting read's buffer is the handler's already: its credit goes back at
    // once, not only when the handler's coroutine resumes, which may be after the read loop
    // has drained the socket and left the client waiting for credit.
    connection->consume(*stream, stream->receive(data, length));
    stream->notify();
    return 0;
}

int Http2Connection::on_stream_close(nghttp2_session*, std::int32_t stream_id,
                                     std::uint32_t error_code, void* self) {
    auto* connection = static_cast<Http2Connection*>(self);
    auto stream = connection->find(stream_id);
    if (!stream) {
        return 0;
    }
    // The local shared_ptr keeps the state usable for the rest of this function; a running handler
    // holds its own.
    connection->streams_.erase(stream_id);
    stream->closed = true;
    connection->guard_->request_received(stream->ticket);
    // No serve_stream coroutine exists for such a stream, for example when it closes before its
    // header block is complete.
    if (!stream->started) {
        connection->guard_->request_ends(stream->ticket);
    }
    if (!stream->body_ended) {
        stream->failure =
            std::string("the client reset the stream: ") + nghttp2_http2_strerror(error_code);
    }
    // Bytes nobody will read still count against the connection window.
    connection->return_credit(stream->pending_size());
    stream->drop_pending();
    // Comes last, so that a read woken by it finds closed and failure already set.
    stream->notify();
    return 0;
}

// Copies the next piece of the body into the frame nghttp2 is building. With a 40,000-byte body
// and a length of 16,384, three calls copy 16,384, 16,384 and 7,232 bytes. The third also sets
// EOF, so no empty DATA frame has to follow.
ssize_t Http2Connection::read_response(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                                       std::size_t length, std::uint32_t* flags,
                                       nghttp2_data_source* source, void*) {
    auto* stream = static_cast<StreamState*>(source->ptr);
    std::size_t n = std::min(length, stream->response_body.size() - stream->response_offset);
    std::memcpy(buffer, stream->response_body.data() + stream->response_offset, n);
    stream->response_offset += n;
    if (stream->response_offset == stream->response_body.size()) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(n);
}

}  // namespace marvolin::server::http2_detail
