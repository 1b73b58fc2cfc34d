#include "server/handlers/chunk.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/promise.hpp>
#include <boost/asio/experimental/use_promise.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hash.hpp"
#include "server/handlers/common.hpp"
#include "server/handlers/handlers.hpp"
#include "service/core_state.hpp"
#include "service/finish_upload.hpp"
#include "storage/placement.hpp"
#include "storage/temp_file.hpp"
#include "support/aligned_buffer.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/path.hpp"
#include "support/time.hpp"

namespace marvolin::server {

namespace {

// Body bytes are gathered into blocks of this size, so that the file sees few large writes and
// the hasher large inputs.
constexpr std::size_t kWriteBlock = 1024 * 1024;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Body bytes on their way to the file, kept in a page-aligned buffer at the same place within
// a page as in the file. So every stretch the file can take past its page cache is aligned in
// memory too, and a resumed upload's unaligned start costs one short cached write only.
class WriteBlock {
public:
    // Empty, for bytes that go to the file at OFFSET.
    void start_at(std::uint64_t offset) {
        begin_ = end_ = static_cast<std::size_t>(offset % storage::AppendFile::direct_alignment);
    }
    std::span<const std::uint8_t> bytes() const {
        return buffer_.bytes().subspan(begin_, end_ - begin_);
    }
    bool empty() const { return end_ == begin_; }
    bool full() const { return end_ == buffer_.size(); }
    // Where the next bytes go; never empty, since a full block is written at once.
    std::span<std::uint8_t> room() { return buffer_.bytes().subspan(end_); }
    // N bytes were put into the room.
    void commit(std::size_t n) { end_ += n; }

private:
    AlignedBuffer buffer_{kWriteBlock};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The open temporary file, the hash of what went into it and the block being written. Write
// jobs own a share, and through it a share of the transfer slot.
struct UploadSink {
    std::shared_ptr<TransferSlotGuard> slot;
    storage::AppendFile file;
    Blake3Hasher hasher;  // only the write job on its way touches it
    WriteBlock block;     // being filled from the body
    WriteBlock writing;   // on its way to the file
};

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

// Receives the body into the temporary file and the hasher.
class BodyReceiver {
public:
    BodyReceiver(const Transfer& t, std::shared_ptr<UploadSink> sink)
        : t_(t), sink_(std::move(sink)) {
        // The remaining length saturates: a file already longer than the announced size takes
        // no more bytes, and its hash check fails cleanly.
        remaining_ = t.session.request.size > t.start ? t.session.request.size - t.start : 0;
        sink_->block.start_at(t.start);
    }

    std::uint64_t received() const { return received_; }

    // Reads until the body ends, stalls or fails; the error to reply with, if any.
    asio::awaitable<std::optional<ApiError>> run(BodyStream* body,
                                                 std::chrono::milliseconds stall_limit) {
        for (;;) {
            // A request without a body reads as an empty one. (No co_await inside a conditional
            // expression: GCC 12 destroys its result twice.)
            BodyRead read;
            if (body) {
                // Straight into the block: the transport puts the bytes there without a copy.
                read = co_await body->read_into(sink_->block.room(), stall_limit);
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
                co_await finish_write();
                co_return refused;
            }
        }
        auto failed = co_await write_block();
        auto last = co_await finish_write();
        co_return failed ? failed : last;
    }

private:
    // N bytes were read into the block's room.
    asio::awaitable<std::optional<ApiError>> take(std::size_t n) {
        if (n > remaining_ - accepted_) {
            co_return ApiError::chunk_too_large(t_.session.request.size);
        }
        sink_->block.commit(n);
        accepted_ += n;
        if (sink_->block.full()) {
            co_return co_await write_block();
        }
        co_return std::nullopt;
    }

    // Sends the gathered block to the blocking pool, which hashes it while it is still in the
    // cache and then writes it; the body goes on arriving meanwhile. One job at a time keeps
    // the file and the hash in order.
    asio::awaitable<std::optional<ApiError>> write_block() {
        if (sink_->block.empty()) {
            co_return std::nullopt;
        }
        if (auto failed = co_await finish_write()) {
            co_return failed;
        }
        std::swap(sink_->block, sink_->writing);
        sink_->block.start_at(t_.start + accepted_);
        auto write = [sink = sink_] {
            sink->hasher.update(sink->writing.bytes());
            return sink->file.write_all(sink->writing.bytes());
        };
        in_flight_.emplace(asio::co_spawn(co_await asio::this_coro::executor,
                                          run_file_job(*t_.ctx.runtime, std::move(write)),
                                          asio::experimental::use_promise));
        co_return std::nullopt;
    }

    // Waits for the write on its way, if any, and counts what it wrote.
    asio::awaitable<std::optional<ApiError>> finish_write() {
        if (!in_flight_) {
            co_return std::nullopt;
        }
        auto [exception, written] = co_await (*in_flight_)(asio::as_tuple(asio::use_awaitable));
        in_flight_.reset();
        if (exception || !written) {
            std::string text = written ? "background task failed" : written.error().text();
            t_.state().status.set_status_error(path_text_lossy(t_.temp) + ": " + text);
            co_return storage_unavailable_error(text);
        }
        received_ += sink_->writing.bytes().size();
        report_progress(t_, t_.start + received_);
        co_return std::nullopt;
    }

    using WritePromise =
        asio::experimental::promise<void(std::exception_ptr, Result<void>), asio::any_io_executor>;

    const Transfer& t_;
    std::shared_ptr<UploadSink> sink_;
    std::uint64_t remaining_ = 0;
    std::uint64_t accepted_ = 0;  // taken from the body
    std::uint64_t received_ = 0;  // of those, written to the file
    std::optional<WritePromise> in_flight_;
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
asio::awaitable<HandlerResult> complete_upload(const Transfer& t, std::shared_ptr<UploadSink> sink,
                                               const Blake3Hasher& hasher) {
    // The hash check decides what is stored; a failed sync changes nothing about that.
    auto sync = [sink] { (void)sink->file.sync(); };
    co_await t.ctx.runtime->run_blocking(std::move(sync));
    sink->file.close();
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
        state.status.set_status_error(path_text_lossy(t.temp) + ": " + file.error().text());
        co_return fail(storage_unavailable_error(file.error().text()));
    }
    auto sink = std::make_shared<UploadSink>(
        UploadSink{std::move(slot), std::move(*file), std::move(*hasher), {}, {}});

    report_progress(t, t.start);
    BodyReceiver receiver(t, sink);
    if (auto pending = co_await receiver.run(request.body.get(), stall_limit)) {
        sink->file.close();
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
        sink->file.close();
        state.transfers.save_hasher(t.session.id, std::move(sink->hasher));
        co_return Response::empty(204).with_header("upload-offset", std::to_string(offset));
    }
    // In memory only, no wait: the session's removal is written once the upload is filed.
    service::touch_session(state, t.session.id, false);
    const Blake3Hasher& hasher_of_file = sink->hasher;
    co_return co_await complete_upload(t, std::move(sink), hasher_of_file);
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
    auto length = co_await temp_file_length(ctx, session->id);
    if (!length) {
        service::drop_session(state, session->id);
        co_return fail(ApiError::unknown_upload());
    }
    if (*length != *header_offset) {
        co_return fail(ApiError::offset_mismatch(*length));
    }
    Transfer transfer{ctx, std::move(*session), std::move(*device), std::move(temp), *length};
    co_return co_await transfer_body(transfer, request, std::move(slot), ctx.chunk_stall_limit);
}

}  // namespace marvolin::server
