#include "server/http2.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <map>
#include <span>
#include <vector>

#include <nghttp2/nghttp2.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/api_error.hpp"
#include "server/deadline.hpp"
#include "server/header_names.hpp"

namespace marvolin::server {
namespace {

using boost::system::error_code;
using Clock = std::chrono::steady_clock;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Decrypted bytes handed to the session at once, and outgoing frames gathered into one write.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteBatch = 64 * 1024;
// For next(): body bytes handed out at once.
constexpr std::size_t kBodyChunk = 64 * 1024;
// Credit goes back to the client in WINDOW_UPDATEs of at least this much, so a steady upload
// costs a few small frames per window.
constexpr std::size_t kCreditBatch = kInitialWindow / 4;
// While handlers are behind, the socket is left unread for at most this long at a time: see
// read_loop().
constexpr auto kReadPause = std::chrono::milliseconds(50);

// Where the client's bytes stand in its frames, so that DATA payloads can be decrypted straight
// into the buffer of the body read that waits for them. Starts at a frame's start: after the
// connection preface. Only a guess as far as correctness goes: the session still parses every
// byte, and StreamState::receive() copies whatever did not land where it belongs.
class FrameCursor {
public:
    static constexpr std::size_t kHeader = 9;

    void advance(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            std::size_t n = 0;
            if (header_have_ < kHeader) {
                n = std::min(kHeader - header_have_, bytes.size());
                std::memcpy(header_.data() + header_have_, bytes.data(), n);
                header_have_ += n;
                if (header_have_ == kHeader) {
                    payload_left_ = (std::size_t{header_[0]} << 16) |
                                    (std::size_t{header_[1]} << 8) | header_[2];
                }
            } else {
                n = std::min(payload_left_, bytes.size());
                payload_left_ -= n;
            }
            if (header_have_ == kHeader && payload_left_ == 0) {
                header_have_ = 0;
            }
            bytes = bytes.subspan(n);
        }
    }
    // Bytes to the end of the current header or payload.
    std::size_t to_boundary() const {
        return header_have_ < kHeader ? kHeader - header_have_ : payload_left_;
    }
    // The stream whose DATA payload (without padding) comes next, if one does.
    std::optional<std::int32_t> data_stream() const {
        if (header_have_ < kHeader || header_[3] != NGHTTP2_DATA ||
            (header_[4] & NGHTTP2_FLAG_PADDED) != 0) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(((header_[5] & 0x7fu) << 24) | (header_[6] << 16) |
                                         (header_[7] << 8) | header_[8]);
    }

private:
    std::array<std::uint8_t, kHeader> header_{};
    std::size_t header_have_ = 0;
    std::size_t payload_left_ = 0;
};

template <class T, void (*Free)(T*)>
struct Nghttp2Deleter {
    void operator()(T* p) const { Free(p); }
};
using SessionPtr =
    std::unique_ptr<nghttp2_session, Nghttp2Deleter<nghttp2_session, nghttp2_session_del>>;
using CallbacksPtr =
    std::unique_ptr<nghttp2_session_callbacks,
                    Nghttp2Deleter<nghttp2_session_callbacks, nghttp2_session_callbacks_del>>;
using OptionPtr =
    std::unique_ptr<nghttp2_option, Nghttp2Deleter<nghttp2_option, nghttp2_option_del>>;

// What one HTTP/2 stream holds between nghttp2's callbacks, the handler's body reads and the
// response.
struct StreamState {
    explicit StreamState(std::int32_t stream_id, const asio::any_io_executor& executor)
        : id(stream_id), wake(executor) {}

    std::int32_t id;
    std::string method;
    std::string path;
    Headers headers;

    // Received while no read waited, not yet handed to the handler; bounded by the window.
    std::vector<std::uint8_t> pending;
    std::size_t pending_offset = 0;
    // The buffer of the body read that waits: DATA goes straight there.
    std::span<std::uint8_t> target;
    std::size_t target_filled = 0;
    std::size_t uncredited = 0;  // handed to the handler, not yet returned to the client
    bool body_ended = false;
    std::string failure;  // set when the stream or the connection failed before the body ended
    bool closed = false;
    StrangerGuard::Ticket ticket = 0;
    bool started = false;     // a handler runs for it
    bool answered = false;    // the handler is done: later body bytes are dropped at once
    bool responded = false;   // a response was submitted
    asio::steady_timer wake;  // cancelled to wake a body read that waits

    std::string response_body;
    std::size_t response_offset = 0;

    void notify() { wake.cancel(); }
    std::size_t pending_size() const { return pending.size() - pending_offset; }
    void drop_pending() {
        pending.clear();
        pending_offset = 0;
    }
    void unregister() {
        target = {};
        target_filled = 0;
    }
    // Takes LENGTH received body bytes: into the waiting read's buffer while it has room, the
    // rest kept for the next read. Returns how many went straight to the read.
    std::size_t receive(const std::uint8_t* data, std::size_t length) {
        std::size_t direct = std::min(length, target.size() - target_filled);
        if (std::uint8_t* to = target.data() + target_filled; to != data) {
            // (Equal when the bytes were decrypted in place: see read_into_session().)
            std::memmove(to, data, direct);
        }
        target_filled += direct;
        pending.insert(pending.end(), data + direct, data + length);
        return direct;
    }
};

class Http2Connection;

// The request body of one stream. Credit for bytes goes back to the client only once they are
// in a buffer the handler gave to a read, so a slow handler slows the client down.
class Http2Body final : public BodyStream {
public:
    Http2Body(std::shared_ptr<Http2Connection> connection, std::shared_ptr<StreamState> stream)
        : connection_(std::move(connection)), stream_(std::move(stream)) {}
    ~Http2Body() override;
    asio::awaitable<BodyRead> next(std::chrono::milliseconds limit) override;
    asio::awaitable<BodyRead> read_into(std::span<std::uint8_t> out,
                                        std::chrono::milliseconds limit) override;

private:
    std::shared_ptr<Http2Connection> connection_;
    std::shared_ptr<StreamState> stream_;
    std::vector<std::uint8_t> chunk_;  // for next()
};

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
public:
    Http2Connection(std::shared_ptr<TlsStream> stream, Handler handler, ConnectionOptions options,
                    std::shared_ptr<StrangerGuard> guard)
        : stream_(std::move(stream)),
          handler_(std::move(handler)),
          options_(options),
          guard_(std::move(guard)),
          write_wake_(stream_->get_executor(), Clock::time_point::max()),
          read_wake_(stream_->get_executor()),
          ping_timer_(stream_->get_executor()) {}

    asio::awaitable<ServeResult> run(std::string prefetched);

    // Returns N bytes of STREAM's body to the client's flow-control windows.
    void consume(StreamState& stream, std::size_t n);
    asio::awaitable<BodyRead> next_body(StreamState& stream, std::span<std::uint8_t> out,
                                        std::chrono::milliseconds limit);

private:
    ServeResult start_session(const std::string& prefetched);
    asio::awaitable<ServeResult> read_loop();
    std::span<std::uint8_t> read_destination(std::vector<std::uint8_t>& buffer, bool take_all);
    IoResult read_into_session(std::vector<std::uint8_t>& buffer, bool take_all, bool& held,
                               int& session_error);
    asio::awaitable<ServeResult> write_loop();
    asio::awaitable<ServeResult> ping_loop();
    // Once the server stops, refuses new streams with GOAWAY; the running ones finish and the
    // connection then ends. Never completes by itself.
    asio::awaitable<ServeResult> goaway_on_shutdown();
    void send_goaway();
    // A stranger's request has not come whole in time: every request still arriving is
    // answered 408, and the connection ends once the answers are out.
    void answer_late();
    asio::awaitable<void> close_gracefully();
    void stop_io();
    void fail_streams();
    void wake_writer();
    bool pause_reading() const;
    bool payload_waits_for_reader() const;
    void wake_reader();
    void return_credit(std::size_t n);
    void submit_credit(std::int32_t stream_id, std::size_t& uncredited);

    void start_request(const std::shared_ptr<StreamState>& stream);
    asio::awaitable<void> serve_stream(std::shared_ptr<StreamState> stream, Request request);
    void submit_response(StreamState& stream, Response response);
    std::shared_ptr<StreamState> find(std::int32_t id) const;

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value,
                         std::size_t value_length, std::uint8_t flags, void* self);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t stream_id,
                             const std::uint8_t* data, std::size_t length, void* self);
    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                               void* self);
    static ssize_t read_response(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                                 std::size_t length, std::uint32_t* flags,
                                 nghttp2_data_source* source, void* self);

    std::shared_ptr<TlsStream> stream_;
    Handler handler_;
    ConnectionOptions options_;
    std::shared_ptr<StrangerGuard> guard_;  // told when requests begin, have come and end
    SessionPtr session_;
    std::map<std::int32_t, std::shared_ptr<StreamState>> streams_;
    asio::steady_timer write_wake_;
    bool write_wanted_ = false;
    asio::steady_timer read_wake_;  // cancelled to end a pause of the read loop
    bool read_paused_ = false;
    FrameCursor cursor_;
    asio::steady_timer ping_timer_;
    bool ping_outstanding_ = false;
    bool stopping_ = false;
    bool closing_ = false;                            // ends once nothing is left to send
    std::size_t uncredited_ = 0;                      // of the connection window
    std::optional<std::int32_t> goaway_last_stream_;  // set once GOAWAY went out
};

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

ServeResult Http2Connection::start_session(const std::string& prefetched) {
    nghttp2_session_callbacks* raw_callbacks = nullptr;
    nghttp2_option* raw_option = nullptr;
    if (nghttp2_session_callbacks_new(&raw_callbacks) != 0 ||
        nghttp2_option_new(&raw_option) != 0) {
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
        rv = nghttp2_session_set_local_window_size(session_.get(), NGHTTP2_FLAG_NONE, 0,
                                                   kInitialWindow);
    }
    if (rv == 0) {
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
    ping_timer_.cancel();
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
    if (nghttp2_session_want_write(session_.get()) == 0 &&
        nghttp2_session_want_read(session_.get()) != 0) {
        return;
    }
    write_wanted_ = true;
    write_wake_.cancel();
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
            // No request in progress: wait holding no buffer.
            buffer = {};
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
    if (read.bytes > 0) {
        cursor_.advance(destination.first(read.bytes));
        auto rv = nghttp2_session_mem_recv(session_.get(), destination.data(), read.bytes);
        session_error = rv < 0 ? static_cast<int>(rv) : 0;
    }
    return read;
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
            batch = {};
        }
        if ((closing_ || nghttp2_session_want_read(session_.get()) == 0) &&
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

asio::awaitable<ServeResult> Http2Connection::ping_loop() {
    auto next_ping = Clock::now() + options_.ping_interval;
    auto answer_due = Clock::time_point::max();
    while (!stopping_) {
        ping_timer_.expires_at(ping_outstanding_ ? std::min(next_ping, answer_due) : next_ping);
        co_await ping_timer_.async_wait(as_result);
        if (stopping_) {
            break;
        }
        auto now = Clock::now();
        if (ping_outstanding_ && now >= answer_due) {
            stop_io();
            co_return serve_error("keep-alive PING not answered in time");
        }
        if (now >= next_ping) {
            if (!ping_outstanding_) {
                nghttp2_submit_ping(session_.get(), NGHTTP2_FLAG_NONE, nullptr);
                ping_outstanding_ = true;
                wake_reader();
                answer_due = now + options_.ping_timeout;
                wake_writer();
            }
            next_ping = now + options_.ping_interval;
        }
    }
    co_return ServeResult{};
}

std::shared_ptr<StreamState> Http2Connection::find(std::int32_t id) const {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
}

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
    request.path = stream->path.substr(0, stream->path.find('?'));
    request.headers = std::move(stream->headers);
    request.body = std::make_shared<Http2Body>(shared_from_this(), stream);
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
    stream->answered = true;
    guard_->request_received(stream->ticket);  // the rest of its body is dropped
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
    if (stream.closed || stopping_ || stream.responded) {
        return;
    }
    stream.responded = true;
    std::vector<std::pair<std::string, std::string>> fields;
    fields.emplace_back(":status", std::to_string(response.status));
    for (auto& [name, value] : response.headers) {
        fields.emplace_back(lower_header_name(name), std::move(value));
    }
    if (status_allows_body(response.status)) {
        fields.emplace_back("content-length", std::to_string(response.body.size()));
    } else {
        response.body.clear();
    }
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : fields) {
        nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                       reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                       NGHTTP2_NV_FLAG_NONE});
    }
    stream.response_body = std::move(response.body);
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = read_response;
    int rv = nghttp2_submit_response(session_.get(), stream.id, nva.data(), nva.size(),
                                     stream.response_body.empty() ? nullptr : &provider);
    if (rv != 0) {
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream.id,
                                  NGHTTP2_INTERNAL_ERROR);
    }
    wake_writer();
}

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
    connection->streams_.erase(stream_id);
    stream->closed = true;
    connection->guard_->request_received(stream->ticket);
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
    stream->notify();
    return 0;
}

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

}  // namespace

asio::awaitable<ServeResult> serve_http2(std::shared_ptr<TlsStream> stream, std::string prefetched,
                                         Handler handler, const ConnectionOptions& options,
                                         std::shared_ptr<StrangerGuard> guard) {
    auto connection = std::make_shared<Http2Connection>(std::move(stream), std::move(handler),
                                                        options, std::move(guard));
    co_return co_await connection->run(std::move(prefetched));
}

}  // namespace marvolin::server
