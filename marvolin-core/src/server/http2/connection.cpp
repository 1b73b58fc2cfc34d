// An HTTP/2 connection's life: its loops run together until one ends, frames go out in
// batches, and a stop or a late stranger ends it with GOAWAY.
#include "server/http2/connection.hpp"

#include <algorithm>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace marvolin::server::http2_detail {

// Outgoing frames gathered into one write.
constexpr std::size_t kWriteBatch = 64 * 1024;

asio::awaitable<ServeResult> Http2Connection::run(std::string prefetched) {
    using namespace asio::experimental::awaitable_operators;
    guard_->on_late([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->answer_late();
        }
    });
    ServeResult result = start_session(prefetched);
    if (result && shutting_down(options_)) {
        // Before any request is read: it may already wait in the transport's buffer.
        send_goaway();
    }
    if (result) {
        auto first = co_await (read_loop() || write_loop() || ping_loop() || goaway_on_shutdown());
        result = std::visit([](ServeResult& r) { return std::move(r); }, first);
    }
    stop_io();
    fail_streams();
    // Handlers still running keep this object, and with it the stream, alive: the client must
    // not wait for them to see the connection end.
    error_code ignored;
    stream_->socket().close(ignored);
    co_return result;
}

// Each loop calls this when it ends, so that the others end too.
void Http2Connection::stop_io() {
    stopping_ = true;
    error_code ignored;
    stream_->socket().cancel(ignored);
    write_wake_.cancel();
    read_wake_.cancel();
}

void Http2Connection::fail_streams() {
    for (auto& [id, stream] : streams_) {
        stream->closed = true;
        if (!stream->body_ended && stream->failure.empty()) {
            stream->failure = "the connection was closed";
        }
        stream->notify();
    }
    streams_.clear();
}

// Wakes the writer when the session has frames to send, or has ended and the connection can
// close.
void Http2Connection::wake_writer() {
    if (!closing_ && nghttp2_session_want_write(session_.get()) == 0 &&
        nghttp2_session_want_read(session_.get()) != 0) {
        return;
    }
    write_wanted_ = true;
    write_wake_.cancel();
}

asio::awaitable<ServeResult> Http2Connection::write_loop() {
    std::vector<std::uint8_t> batch;
    while (!stopping_) {
        write_wanted_ = false;
        for (;;) {
            // Frames are gathered into one write; nghttp2 hands out one at a time, so nothing
            // is buffered beyond the batch on its way.
            const std::uint8_t* data = nullptr;
            auto n = nghttp2_session_mem_send(session_.get(), &data);
            if (n < 0) {
                stop_io();
                co_return serve_error(nghttp2_strerror(static_cast<int>(n)));
            }
            batch.insert(batch.end(), data, data + n);
            if (batch.empty() || (n > 0 && batch.size() < kWriteBatch)) {
                if (n > 0) {
                    continue;
                }
                break;
            }
            auto ec = co_await stream_->write(batch);
            batch.clear();
            if (stopping_) {
                co_return ServeResult{};
            }
            if (ec) {
                stop_io();
                co_return serve_error(ec.message());
            }
            if (n == 0) {
                break;
            }
        }
        if (streams_.empty()) {
            batch = std::vector<std::uint8_t>();  // its memory too, not only its bytes
        }
        if (((closing_ && !answers_due()) || nghttp2_session_want_read(session_.get()) == 0) &&
            nghttp2_session_want_write(session_.get()) == 0) {
            co_await close_gracefully();
            co_return ServeResult{};
        }
        if (!write_wanted_) {
            co_await write_wake_.async_wait(as_result);
        }
    }
    co_return ServeResult{};
}

asio::awaitable<void> Http2Connection::close_gracefully() {
    // Closing with unread bytes from the client would reset the connection and could destroy
    // our last frames before the client reads them: send our end, and let the client close
    // first (the read loop ends everything on its end of stream), for at most a second.
    error_code ignored;
    stream_->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    asio::steady_timer linger(stream_->get_executor(), std::chrono::seconds(1));
    co_await linger.async_wait(as_result);
    stop_io();
}

// Whether a request that came whole still waits for its handler's answer.
bool Http2Connection::answers_due() const {
    return std::any_of(streams_.begin(), streams_.end(), [](const auto& entry) {
        return entry.second->started && !entry.second->answered;
    });
}

void Http2Connection::send_goaway() {
    if (goaway_last_stream_) {
        return;
    }
    goaway_last_stream_ = nghttp2_session_get_last_proc_stream_id(session_.get());
    nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE, *goaway_last_stream_, NGHTTP2_NO_ERROR,
                          nullptr, 0);
    wake_writer();
}

void Http2Connection::answer_late() {
    for (auto& [id, stream] : streams_) {
        if (stream->body_ended) {
            continue;
        }
        if (stream->started && !stream->answered) {
            submit_response(*stream, Response::empty(408));
        }
        stream->failure = "request not received in time";
        stream->notify();
    }
    send_goaway();
    closing_ = true;
    wake_writer();
}

asio::awaitable<ServeResult> Http2Connection::goaway_on_shutdown() {
    if (options_.shutdown) {
        watch::Receiver<bool> shutdown = *options_.shutdown;
        while (!stop_requested(shutdown)) {
            co_await shutdown.changed();
        }
        send_goaway();
    }
    asio::steady_timer forever(stream_->get_executor(), asio::steady_timer::time_point::max());
    co_await forever.async_wait(as_result);
    co_return ServeResult{};
}

}  // namespace marvolin::server::http2_detail

namespace marvolin::server {

asio::awaitable<ServeResult> serve_http2(std::shared_ptr<TlsStream> stream, std::string prefetched,
                                         Handler handler, const ConnectionOptions& options,
                                         std::shared_ptr<StrangerGuard> guard) {
    auto connection = std::make_shared<http2_detail::Http2Connection>(
        std::move(stream), std::move(handler), options, std::move(guard));
    co_return co_await connection->run(std::move(prefetched));
}

}  // namespace marvolin::server
