// A stream's request body as handlers read it: bytes come from the stream's buffer or land
// straight in the handler's, and their credit goes back as they do.
#include "server/http2/connection.hpp"

namespace marvolin::server::http2_detail {

// For next(): body bytes handed out at once.
constexpr std::size_t kBodyChunk = 64 * 1024;

Http2Body::~Http2Body() = default;

asio::awaitable<BodyRead> Http2Body::next(std::chrono::milliseconds limit) {
    if (chunk_.empty()) {
        chunk_.resize(kBodyChunk);
    }
    co_return co_await read_into(chunk_, limit);
}

asio::awaitable<BodyRead> Http2Body::read_into(std::span<std::uint8_t> out,
                                               std::chrono::milliseconds limit) {
    co_return co_await connection_->next_body(*stream_, out, limit);
}

asio::awaitable<BodyRead> Http2Connection::next_body(StreamState& stream,
                                                     std::span<std::uint8_t> out,
                                                     std::chrono::milliseconds limit) {
    for (;;) {
        if (std::size_t n = std::min(out.size(), stream.pending_size()); n > 0) {
            std::memcpy(out.data(), stream.pending.data() + stream.pending_offset, n);
            stream.pending_offset += n;
            if (stream.pending_size() == 0) {
                stream.drop_pending();
                wake_reader();
            }
            // The client sends on while the handler works, into the stream's own buffer,
            // which the window still bounds.
            consume(stream, n);
            co_return BodyRead{BodyRead::Kind::data, out.first(n), {}};
        }
        if (!stream.failure.empty()) {
            co_return BodyRead{BodyRead::Kind::error, {}, stream.failure};
        }
        if (stream.body_ended) {
            co_return BodyRead{BodyRead::Kind::end, {}, {}};
        }
        stream.target = out;
        stream.target_filled = 0;
        wake_reader();
        // However the wait ends (the frame may even be destroyed), no DATA lands in OUT after.
        struct Unregister {
            StreamState& s;
            ~Unregister() { s.unregister(); }
        } unregister{stream};
        stream.wake.expires_after(limit);
        auto [ec] = co_await stream.wake.async_wait(as_result);
        std::size_t filled = stream.target_filled;
        if (filled > 0) {
            co_return BodyRead{BodyRead::Kind::data, out.first(filled), {}};
        }
        if (!ec && stream.pending_size() == 0 && stream.failure.empty() && !stream.body_ended) {
            co_return BodyRead{BodyRead::Kind::timeout, {}, "no request body byte arrived in time"};
        }
    }
}

}  // namespace marvolin::server::http2_detail
