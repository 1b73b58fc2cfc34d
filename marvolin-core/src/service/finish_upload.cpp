/*
 * Ends an upload whose bytes have all arrived, in one of two ways. When the received hash differs
 * from the announced one, discard deletes the temporary file and drops the session; otherwise
 * commit places the file, indexes it and drops the session. The file work runs on the blocking
 * pool, while status, events and the outcome's log lines follow in the coroutine after the job has
 * ended.
 */
#include "service/finish_upload.hpp"

#include "service/core_state.hpp"
#include "storage/temp_file.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/path.hpp"

namespace marvolin::service {

namespace {

FinishError io_failure(IoError error) {
    return FinishError{FinishError::Kind::io, {}, std::move(error)};
}

// The upload is taken by reference: it lives in the frame of finish_upload, which waits for this
// coroutine, so it is still there after the co_await.
asio::awaitable<FinishError> discard(CoreState& state, Runtime& runtime,
                                     const FinishedUpload& upload) {
    const UploadSession& s = upload.session;
    log::warn(log::target::handlers, "hash mismatch, discarding upload",
              {log::text("id", s.id), log::text("name", s.request.name)});
    auto remove = [&state, temp = upload.temp, id = s.id] {
        (void)storage::delete_file(temp);
        drop_session(state, id);
    };
    co_await runtime.run_blocking(std::move(remove));
    state.status.remove_transfer(s.id);
    state.status.send_event(
        ServerEvent{ServerEvent::UploadFailed{upload.device, s.request.name, "hash_mismatch"}});
    co_return FinishError{FinishError::Kind::hash_mismatch, {}, {}};
}

// Placement, index entry and the end of the session, as one job on the blocking pool.
Result<storage::StoredFile, FinishError> commit(CoreState& state, const FinishedUpload& upload) {
    const UploadSession& s = upload.session;
    // Placement comes first because the index entry records the path it returns, which is known
    // only once the file has its place.
    auto placed = storage::store_upload(state.storage, upload.temp, upload.device, s.request.name,
                                        s.request.hash, s.request.capture_time, s.request.album,
                                        state.clock->system_now());
    if (!placed) {
        return fail(FinishError{FinishError::Kind::storage, placed.error(), {}});
    }
    auto indexed = state.index.with([&](IndexStore& index) {
        return add_index_entry(index, s.device_fp,
                               IndexEntry{s.request.name, s.request.size, s.request.hash,
                                          placed->path, s.request.capture_time, s.request.album});
    });
    // The session is dropped only after the entry is in the index, so on this return it is still
    // in the table.
    if (!indexed) {
        return fail(io_failure(indexed.error()));
    }
    drop_session(state, s.id);
    return std::move(*placed);
}

}  // namespace

asio::awaitable<Result<storage::StoredFile, FinishError>> finish_upload(CoreState& state,
                                                                        Runtime& runtime,
                                                                        FinishedUpload upload) {
    if (upload.received_hash != upload.session.request.hash) {
        co_return fail(co_await discard(state, runtime, upload));
    }
    // The job gets its own copy of the upload, since the coroutine still needs the name, id and
    // device afterwards. Two results come back nested: the outer one says whether the job ran at
    // all, the inner one is what commit returned.
    auto committed =
        co_await runtime.run_blocking([&state, upload] { return commit(state, upload); });
    if (!committed) {
        co_return fail(io_failure(IoError::other(committed.error().text())));
    }
    const UploadSession& s = upload.session;
    if (!*committed) {
        const FinishError& error = committed->error();
        // A failed placement is shown as the service's status error. The next upload that is
        // stored clears it below, and so does writability_watchdog once the target folder can be
        // prepared.
        if (error.kind == FinishError::Kind::storage) {
            state.status.set_status_error(storage::storage_error_text(error.storage));
            state.status.remove_transfer(s.id);
        }
        co_return fail(error);
    }
    // This refers into the result that the last line moves out, so the log line and the event have
    // to be finished before it.
    const storage::StoredFile& stored = **committed;
    state.status.set_status_error(std::nullopt);
    state.status.remove_transfer(s.id);
    std::string path = path_text_lossy(stored.path);
    log::info(log::target::handlers, "file stored",
              {log::text("id", s.id), log::text("name", s.request.name), log::display("path", path),
               log::flag("duplicate", stored.duplicate),
               log::display("date_source", storage::capture_time_source_text(stored.date_source))});
    state.status.send_event(ServerEvent{
        ServerEvent::FileStored{upload.device, s.request.name, path, stored.duplicate}});
    co_return std::move(**committed);
}

}  // namespace marvolin::service
