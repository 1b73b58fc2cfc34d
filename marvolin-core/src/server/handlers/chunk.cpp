#include "server/handlers/chunk.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hash.hpp"
#include "server/connection.hpp"
#include "server/handlers/block_writer.hpp"
#include "server/handlers/common.hpp"
#include "server/handlers/handlers.hpp"
#include "service/core_state.hpp"
#include "service/finish_upload.hpp"
#include "service/storage_status.hpp"
#include "storage/placement.hpp"
#include "storage/temp_file.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/time.hpp"

namespace marvolin::server {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// What one PATCH works with once the upload is found and its slot claimed.
struct Transfer {
    const ServiceContext& ctx;
    UploadSession session;
    std::string device;  // the phone's folder name
    std::filesystem::path temp;
    std::uint64_t start = 0;  // the temporary file's length when the request began

    CoreState& state() const { return *ctx.state; }
};

std::uint8_t transfer_percent(std::uint64_t offset, std::uint64_t size) {
    if (size == 0) {
        return 100;
    }
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t scaled = offset > max / 100 ? max : offset * 100;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled / size, 100));
}

void report_progress(const Transfer& t, std::uint64_t offset) {
    std::optional<QueueProgress> queue;
    if (const auto& q = t.session.request.queue) {
        queue = QueueProgress{q->index, q->total,
                              q->bytes_left > offset ? q->bytes_left - offset : 0, std::nullopt};
    }
    t.state().status.update_transfer_progress(t.session.id, t.device, t.session.request.name,
                                              transfer_percent(offset, t.session.request.size),
                                              std::move(queue));
}

// The saved hash state, or one rebuilt from the file's content, or a fresh one at offset 0.
asio::awaitable<Result<Blake3Hasher, ApiError>> upload_hasher(const Transfer& t) {
    if (auto saved = t.state().transfers.take_hasher(t.session.id)) {
        co_return std::move(*saved);
    }
    if (t.start == 0) {
        co_return Blake3Hasher{};
    }
    auto rebuild = [path = t.temp] { return hasher_for_file(path); };
    auto rebuilt = co_await t.ctx.runtime->run_blocking(std::move(rebuild));
    if (!rebuilt) {
        co_return fail(ApiError::internal(rebuilt.error().text()));
    }
    if (!*rebuilt) {
        co_return fail(storage_unavailable_error(rebuilt->error().text()));
    }
    co_return std::move(**rebuilt);
}

// Ends the body reads of one request once the server stops, as a stall does: the bytes the
// phone sends later go to the next service. One wait on the shutdown channel per request, not
// per read: a read is only bound to a cancellation signal, which a waiting watcher emits.
class StopWatch {
public:
    StopWatch(const std::optional<watch::Receiver<bool>>& shutdown,
              const asio::any_io_executor& executor)
        : state_(std::make_shared<State>()) {
        if (!shutdown) {
            return;
        }
        watching_ = true;
        asio::co_spawn(executor, watch(state_, *shutdown),
                       asio::bind_cancellation_slot(state_->watcher.slot(), asio::detached));
    }
    ~StopWatch() {
        state_->ended = true;
        state_->watcher.emit(asio::cancellation_type::terminal);
    }
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

    // The next bytes of BODY into ROOM, unless the stop comes first.
    asio::awaitable<BodyRead> read(BodyStream& body, std::span<std::uint8_t> room,
                                   std::chrono::milliseconds stall_limit) {
        if (!watching_) {
            co_return co_await body.read_into(room, stall_limit);
        }
        const BodyRead stopped{BodyRead::Kind::error, {}, "the service is stopping"};
        if (state_->stopped) {
            co_return stopped;
        }
        // A task of its own, so that the stop can cancel it without touching this one.
        auto [failure, read] = co_await asio::co_spawn(
            co_await asio::this_coro::executor, body.read_into(room, stall_limit),
            asio::bind_cancellation_slot(state_->reads.slot(),
                                         asio::as_tuple(asio::use_awaitable)));
        if (state_->stopped) {
            co_return stopped;  // whatever the cancelled read made of it
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return std::move(read);
    }

private:
    struct State {
        asio::cancellation_signal watcher;  // ends the watcher with the request
        asio::cancellation_signal reads;    // ends the read on its way
        bool stopped = false;
        bool ended = false;  // the request is done: a watcher that has not begun yet need not
    };

    static asio::awaitable<void> watch(std::shared_ptr<State> state,
                                       watch::Receiver<bool> shutdown) {
        while (!state->ended && !stop_requested(shutdown)) {
            (void)co_await shutdown.changed();
        }
        if (state->ended) {
            co_return;
        }
        state->stopped = true;
        state->reads.emit(asio::cancellation_type::terminal);
    }

    std::shared_ptr<State> state_;  // shared with the watcher, which may end later
    bool watching_ = false;
};

// Receives the body into the temporary file and the hasher. Each block is hashed here, while
// the bytes just decrypted into it are still in the cache, and then handed to the writer.
class BodyReceiver {
public:
    BodyReceiver(const Transfer& t, BlockWriter& writer, Blake3Hasher& hasher)
        : t_(t), writer_(writer), hasher_(hasher) {
        // The remaining length saturates: a file already longer than the announced size takes
        // no more bytes, and its hash check fails cleanly.
        remaining_ = t.session.request.size > t.start ? t.session.request.size - t.start : 0;
    }

    std::uint64_t received() const { return writer_.written(); }

    // Reads until the body ends, stalls or fails; the error to reply with, if any. Every byte
    // taken is on disk or refused when it returns.
    asio::awaitable<std::optional<ApiError>> run(BodyStream* body,
                                                 std::chrono::milliseconds stall_limit) {
        StopWatch stop(t_.ctx.shutdown, co_await asio::this_coro::executor);
        for (;;) {
            // A request without a body reads as an empty one. (No co_await inside a conditional
            // expression: GCC 12 destroys its result twice.)
            BodyRead read;
            if (body) {
                // Straight into the block: the transport puts the bytes there without a copy.
                read = co_await stop.read(*body, writer_.block().room(), stall_limit);
            }
            if (read.kind == BodyRead::Kind::timeout) {
                log::info(log::target::handlers, "chunk stream stalled, releasing session",
                          {log::text("id", t_.session.id)});
                break;
            }
            if (read.kind == BodyRead::Kind::end) {
                break;
            }
            if (read.kind == BodyRead::Kind::error) {
                log::debug(log::target::handlers, "chunk stream interrupted",
                           {log::text("id", t_.session.id), log::display("error", read.error)});
                break;
            }
            if (auto refused = co_await take(read.data.size())) {
                // No write may still be landing when the caller cuts the file back.
                co_await writer_.drop_rest();
                co_return refused;
            }
        }
        hasher_.update(writer_.block().bytes());
        co_return written(co_await writer_.finish());
    }

private:
    // N bytes were read into the block's room.
    asio::awaitable<std::optional<ApiError>> take(std::size_t n) {
        if (n > remaining_ - accepted_) {
            co_return ApiError::chunk_too_large(t_.session.request.size);
        }
        writer_.block().commit(n);
        accepted_ += n;
        if (!writer_.block().full()) {
            co_return std::nullopt;
        }
        hasher_.update(writer_.block().bytes());
        co_return written(co_await writer_.hand_on());
    }

    // The error to reply with after a failed write; else reports the progress.
    std::optional<ApiError> written(const Result<void>& news) {
        if (!news) {
            std::string text = service::report_temp_file_error(t_.state(), t_.temp, news.error());
            log::warn(log::target::handlers, "writing the upload failed",
                      {log::text("id", t_.session.id), log::text("name", t_.session.request.name),
                       log::display("error", text)});
            return storage_unavailable_error(text);
        }
        if (writer_.written() != reported_) {
            reported_ = writer_.written();
            report_progress(t_, t_.start + reported_);
        }
        return std::nullopt;
    }

    const Transfer& t_;
    BlockWriter& writer_;
    Blake3Hasher& hasher_;
    std::uint64_t remaining_ = 0;
    std::uint64_t accepted_ = 0;  // taken from the body
    std::uint64_t reported_ = 0;  // written, as last reported
};

ApiError finish_error_to_api(const service::FinishError& error) {
    switch (error.kind) {
        case service::FinishError::Kind::hash_mismatch:
            return ApiError::hash_mismatch();
        case service::FinishError::Kind::storage:
            return storage_error_to_api(error.storage);
        case service::FinishError::Kind::io:
            break;
    }
    return internal_error(error.io);
}

Response stored_reply(const storage::StoredFile& stored) {
    json::Json body;
    body["stored"] = true;
    if (stored.duplicate) {
        body["duplicate"] = true;
    }
    return Response::json(201, body.dump());
}

// Every byte is there: sync, then let the service check the hash and file the upload.
asio::awaitable<HandlerResult> complete_upload(const Transfer& t,
                                               std::shared_ptr<BlockWriter> writer,
                                               const Blake3Hasher& hasher) {
    // The hash check decides what is stored; a failed sync changes nothing about that.
    auto sync = [writer] { (void)writer->file().sync(); };
    co_await t.ctx.runtime->run_blocking(std::move(sync));
    writer->file().close();
    auto stored = co_await service::finish_upload(
        t.state(), *t.ctx.runtime,
        service::FinishedUpload{clone_upload_session(t.session), t.device, t.temp,
                                hash_text(hasher.finalize())});
    if (!stored) {
        co_return fail(finish_error_to_api(stored.error()));
    }
    co_return stored_reply(*stored);
}

asio::awaitable<Result<Response, ApiError>> transfer_body(Transfer& t, Request& request,
                                                          std::shared_ptr<TransferSlotGuard> slot,
                                                          std::chrono::milliseconds stall_limit) {
    CoreState& state = t.state();
    auto hasher = co_await upload_hasher(t);
    if (!hasher) {
        co_return fail(hasher.error());
    }
    auto open = [path = t.temp] { return storage::AppendFile::open(path); };
    auto file = co_await run_file_job(*t.ctx.runtime, std::move(open));
    if (!file) {
        co_return fail(storage_unavailable_error(
            service::report_temp_file_error(state, t.temp, file.error())));
    }
    // Writes on their way hold the slot, so no other PATCH starts before they have landed; this
    // request holds it too, until its reply.
    auto writer = BlockWriter::create(*t.ctx.runtime, std::move(*file), slot, t.ctx.write_blocks);

    report_progress(t, t.start);
    BodyReceiver receiver(t, *writer, *hasher);
    if (auto pending = co_await receiver.run(request.body.get(), stall_limit)) {
        writer->file().close();
        // Later PATCHes check the real length, so a failed cut-back costs nothing but a retry.
        auto cut_back = [path = t.temp, length = t.start] {
            (void)storage::set_file_length(path, length);
        };
        co_await t.ctx.runtime->run_blocking(std::move(cut_back));
        state.status.remove_transfer(t.session.id);
        co_return fail(std::move(*pending));
    }

    std::uint64_t offset = t.start + receiver.received();
    if (offset < t.session.request.size) {
        co_await t.ctx.runtime->run_blocking(
            [&state, id = t.session.id] { service::touch_session(state, id, true); });
        writer->file().close();
        state.transfers.save_hasher(t.session.id, std::move(*hasher));
        co_return Response::empty(204).with_header("upload-offset", std::to_string(offset));
    }
    // In memory only, no wait: the session's removal is written once the upload is filed.
    service::touch_session(state, t.session.id, false);
    co_return co_await complete_upload(t, std::move(writer), *hasher);
}

}  // namespace

std::optional<std::uint64_t> parse_upload_offset(std::optional<std::string_view> value) {
    if (!value) {
        return std::nullopt;
    }
    std::string_view text = *value;
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 0x20 && c <= 0x7e) || c == '\t'; })) {
        return std::nullopt;
    }
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t offset = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (offset > (max - digit) / 10) {
            return std::nullopt;
        }
        offset = offset * 10 + digit;
    }
    return offset;
}

TransferSlotGuard::~TransferSlotGuard() {
    state_->transfers.release(upload_id_);
}

asio::awaitable<HandlerResult> handle_upload_chunk(const ServiceContext& ctx, Request& request,
                                                   const std::string& fingerprint,
                                                   std::string upload_id) {
    CoreState& state = *ctx.state;
    auto header_offset = parse_upload_offset(request.header("upload-offset"));
    if (!header_offset) {
        co_return fail(ApiError::missing_upload_offset());
    }
    auto session = callers_session(state, upload_id, fingerprint);
    if (!session) {
        co_return fail(ApiError::unknown_upload());
    }
    if (!state.transfers.claim(session->id)) {
        co_return fail(ApiError::busy());
    }
    auto slot = std::make_shared<TransferSlotGuard>(ctx.state, session->id);
    auto device = device_folder(state, fingerprint);
    if (!device) {
        co_return fail(ApiError::not_paired());
    }
    auto temp = storage::temp_dir_path(state.storage.target_dir, session->id);
    auto length = co_await live_temp_file_length(ctx, session->id);
    if (!length) {
        co_return fail(ApiError::unknown_upload());
    }
    if (*length != *header_offset) {
        co_return fail(ApiError::offset_mismatch(*length));
    }
    Transfer transfer{ctx, std::move(*session), std::move(*device), std::move(temp), *length};
    co_return co_await transfer_body(transfer, request, std::move(slot), ctx.chunk_stall_limit);
}

}  // namespace marvolin::server
