// What the parts of an HTTP/2 connection share: the per-stream state, the request body handed
// to handlers and the connection object whose members the other files define.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nghttp2/nghttp2.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/http2.hpp"

namespace marvolin::server::http2_detail {

using boost::system::error_code;
inline constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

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
        // No read waiting leaves TARGET empty, its data() possibly null: memmove must not see it.
        if (direct > 0) {
            if (std::uint8_t* to = target.data() + target_filled; to != data) {
                // (Equal when the bytes were decrypted in place: see read_into_session().)
                std::memmove(to, data, direct);
            }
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
          sleeper_(options_.sleeper ? options_.sleeper : system_sleeper()),
          write_wake_(stream_->get_executor(), asio::steady_timer::time_point::max()),
          read_wake_(stream_->get_executor()) {}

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
    MonotonicInstant ping_answer_due() const;
    // Once the server stops, refuses new streams with GOAWAY; the running ones finish and the
    // connection then ends. Never completes by itself.
    asio::awaitable<ServeResult> goaway_on_shutdown();
    bool answers_due() const;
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
    std::shared_ptr<Sleeper> sleeper_;      // the keep-alive's clock
    SessionPtr session_;
    std::map<std::int32_t, std::shared_ptr<StreamState>> streams_;
    asio::steady_timer write_wake_;
    bool write_wanted_ = false;
    asio::steady_timer read_wake_;  // cancelled to end a pause of the read loop
    bool read_paused_ = false;
    FrameCursor cursor_;
    bool ping_outstanding_ = false;
    MonotonicInstant ping_sent_{};
    MonotonicInstant last_heard_{};  // the client's last bytes while a PING was outstanding
    bool stopping_ = false;
    bool closing_ = false;                            // ends once nothing is left to send
    std::size_t uncredited_ = 0;                      // of the connection window
    std::optional<std::int32_t> goaway_last_stream_;  // set once GOAWAY went out
};

}  // namespace marvolin::server::http2_detail
