// Reading from the client at the pace handlers consume: credit returned in batches, reads
// paused while handlers are behind, DATA decrypted straight into waiting buffers, and the
// keep-alive PING that bounds a silent client.
#include "server/http2/connection.hpp"

#include <boost/asio/post.hpp>

#include "server/deadline.hpp"

namespace marvolin::server::http2_detail {

// Decrypted bytes handed to the session at once.
constexpr std::size_t kReadChunk = 64 * 1024;
// Credit goes back to the client in WINDOW_UPDATEs of at least this much, so a steady upload
// costs a few small frames per window.
constexpr std::size_t kCreditBatch = kInitialWindow / 4;
// While handlers are behind, the socket is left unread for at most this long at a time: see
// read_loop().
constexpr auto kReadPause = std::chrono::milliseconds(50);

void Http2Connection::consume(StreamState& stream, std::size_t n) {
    if (n == 0 || stopping_) {
        return;
    }
    if (stream.closed) {
        return_credit(n);
        return;
    }
    stream.uncredited += n;
    uncredited_ += n;
    if (stream.uncredited < kCreditBatch && uncredited_ < kCreditBatch) {
        return;
    }
    // Both windows together, once either has a batch to return: they never drift out of step
    // (a connection's window outlives its streams), so each return is one small write.
    submit_credit(stream.id, stream.uncredited);
    submit_credit(0, uncredited_);
    wake_writer();
}

// Returns N bytes to the connection's window once enough have gathered.
void Http2Connection::return_credit(std::size_t n) {
    uncredited_ += n;
    if (uncredited_ >= kCreditBatch) {
        submit_credit(0, uncredited_);
        wake_writer();
    }
}

// Returns what UNCREDITED holds to the window of STREAM_ID (0: the connection's).
void Http2Connection::submit_credit(std::int32_t stream_id, std::size_t& uncredited) {
    if (uncredited > 0) {
        nghttp2_submit_window_update(session_.get(), NGHTTP2_FLAG_NONE, stream_id,
                                     static_cast<std::int32_t>(uncredited));
        uncredited = 0;
    }
}

// Whether the read loop should leave the client's bytes where they are for now: the next DATA
// payload is for a handler that reads its body but has no buffer waiting for it just now, or a
// handler is behind (bytes wait that no read has taken) and no body read waits with room to
// spare. Bytes read now would only be copied aside and copied again into the handler's buffer,
// and the client, soon out of credit, would then send the rest in the small pieces that trickle
// in while the handler catches up. Left unread, they go straight into the handler's buffer once
// it reads again. Never while a PING answer is due.
bool Http2Connection::pause_reading() const {
    if (ping_outstanding_) {
        return false;
    }
    if (payload_waits_for_reader()) {
        return true;
    }
    bool behind = false;
    for (const auto& [id, stream] : streams_) {
        if (stream->target_filled < stream->target.size()) {
            return false;
        }
        behind = behind || stream->pending_size() > 0;
    }
    return behind;
}

// The next bytes are a DATA payload of a stream whose handler reads its body, and no read of
// it waits with room; never while a PING answer is due, which may come after it.
bool Http2Connection::payload_waits_for_reader() const {
    const auto id = cursor_.data_stream();
    if (!id || ping_outstanding_) {
        return false;
    }
    auto it = streams_.find(*id);
    if (it == streams_.end()) {
        return false;
    }
    const StreamState& stream = *it->second;
    return stream.started && !stream.answered && stream.failure.empty() &&
           stream.target_filled == stream.target.size();
}

void Http2Connection::wake_reader() {
    if (read_paused_) {
        read_wake_.cancel();
    }
}

asio::awaitable<ServeResult> Http2Connection::read_loop() {
    std::vector<std::uint8_t> buffer;
    // A pause ran out: bytes no read waits for are taken aside this once.
    bool take_all = false;
    while (!stopping_) {
        error_code ec;
        std::size_t n = 0;
        if (streams_.empty()) {
            // No request in progress: wait holding no buffer. (Assigning {} would keep the
            // capacity.)
            buffer = std::vector<std::uint8_t>();
            ec = co_await stream_->wait_for_data();
        } else if (!take_all && pause_reading()) {
            // Bounded, so that other streams' frames and the client's resets still come in
            // while a handler takes long.
            read_paused_ = true;
            read_wake_.expires_after(kReadPause);
            auto [woken] = co_await read_wake_.async_wait(as_result);
            read_paused_ = false;
            take_all = !woken;
            continue;
        }
        int session_error = 0;
        bool held = false;
        while (!ec && !stopping_ && n == 0 && !held) {
            IoResult read = read_into_session(buffer, take_all, held, session_error);
            ec = read.ec;
            n = read.bytes;
            if (!ec && n == 0 && !held) {
                // What a read put in BUFFER went to the session at once. An unpaired client
                // waits without it, so that many that trickle their requests cost little; a
                // phone keeps it for its next read.
                if (guard_->bounded()) {
                    buffer = std::vector<std::uint8_t>();
                }
                ec = co_await stream_->wait_readable();
            }
        }
        if (stopping_) {
            break;
        }
        if (n > 0) {
            take_all = false;
        }
        if (ec || session_error != 0) {
            stop_io();
            if (session_error != 0) {
                co_return serve_error(nghttp2_strerror(session_error));
            }
            if (is_peer_close(ec)) {
                co_return ServeResult{};
            }
            co_return serve_error(ec.message());
        }
        wake_writer();
        if (write_wanted_) {
            // A read that finds data goes on without suspending: let the writer send what the
            // session owes (credit above all) before the next read, or the client would wait
            // for it until the socket is drained.
            co_await asio::post(stream_->get_executor(), asio::use_awaitable);
        }
    }
    co_return ServeResult{};
}

// Where the next decrypted bytes go: a DATA payload for a stream whose read waits goes straight
// into that read's buffer, saving a copy of nearly every body byte; the rest into BUFFER. While
// such a read waits, BUFFER takes no more than the current header or payload, so that the next
// payload is seen before it is read.
std::span<std::uint8_t> Http2Connection::read_destination(std::vector<std::uint8_t>& buffer,
                                                          bool take_all) {
    if (!take_all && payload_waits_for_reader()) {
        return {};
    }
    bool direct_possible = false;
    const auto data_stream = cursor_.data_stream();
    for (const auto& [id, stream] : streams_) {
        if (stream->answered || stream->target_filled == stream->target.size()) {
            continue;
        }
        direct_possible = true;
        if (id == data_stream) {
            return stream->target.subspan(
                stream->target_filled,
                std::min(cursor_.to_boundary(), stream->target.size() - stream->target_filled));
        }
    }
    if (buffer.empty()) {
        buffer.resize(kReadChunk);
    }
    std::span<std::uint8_t> scratch(buffer);
    return direct_possible ? scratch.first(std::min(scratch.size(), cursor_.to_boundary()))
                           : scratch;
}

// Decrypts what the transport holds into the session; never waits, so that no bytes land in a
// read's buffer after the read has given up. No bytes and no error: the transport must wait,
// unless HELD says the bytes were left for a reader (see pause_reading()).
IoResult Http2Connection::read_into_session(std::vector<std::uint8_t>& buffer, bool take_all,
                                            bool& held, int& session_error) {
    std::span<std::uint8_t> destination = read_destination(buffer, take_all);
    held = destination.empty();
    if (held) {
        return {};
    }
    IoResult read = stream_->read_buffered(destination);
    if (read.bytes > 0 && ping_outstanding_) {
        last_heard_ = sleeper_->clock().monotonic_now();
    }
    if (read.bytes > 0) {
        cursor_.advance(destination.first(read.bytes));
        auto rv = nghttp2_session_mem_recv(session_.get(), destination.data(), read.bytes);
        session_error = rv < 0 ? static_cast<int>(rv) : 0;
    }
    return read;
}

// A PING every interval; a connection whose PING stays unanswered for the timeout is closed,
// unless the client's bytes kept coming meanwhile: a phone on a slow link queues its answer
// behind the upload it is sending, and has not vanished while its data arrives. A stranger's
// bytes do not count, so one that trickles cannot hold its place that way.
asio::awaitable<ServeResult> Http2Connection::ping_loop() {
    const Clock& clock = sleeper_->clock();
    auto next_ping = clock.monotonic_now() + options_.ping_interval;
    while (!stopping_) {
        auto now = clock.monotonic_now();
        if (ping_outstanding_ && now >= ping_answer_due()) {
            stop_io();
            co_return serve_error("keep-alive PING not answered in time");
        }
        if (now >= next_ping) {
            if (!ping_outstanding_) {
                nghttp2_submit_ping(session_.get(), NGHTTP2_FLAG_NONE, nullptr);
                ping_outstanding_ = true;
                ping_sent_ = now;
                wake_reader();
                wake_writer();
            }
            next_ping = now + options_.ping_interval;
        }
        auto wake = ping_outstanding_ ? std::min(next_ping, ping_answer_due()) : next_ping;
        co_await sleeper_->sleep_for(wake - now);
    }
    co_return ServeResult{};
}

MonotonicInstant Http2Connection::ping_answer_due() const {
    auto heard = guard_->bounded() ? ping_sent_ : std::max(ping_sent_, last_heard_);
    return heard + options_.ping_timeout;
}

}  // namespace marvolin::server::http2_detail
