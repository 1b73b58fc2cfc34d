/*
 * Opens or resumes an upload and reports how far one has come. An announcement is parsed,
 * validated and given a clean file name before create_upload sees it. That coroutine first looks
 * for a stored duplicate, then for an open session to resume, and only then creates a new session
 * with an empty temporary file. The progress is not kept as a number here: every offset comes from
 * the length of the temporary file. Disk work runs in jobs on the blocking pool, whose outcomes
 * are turned into API replies afterwards.
 */
#include "server/handlers/upload_sessions.hpp"

#include <algorithm>
#include <utility>

#include "hash.hpp"
#include "server/handlers/common.hpp"
#include "server/handlers/handlers.hpp"
#include "service/core_state.hpp"
#include "service/finish_upload.hpp"
#include "service/storage_status.hpp"
#include "storage/fs_ops.hpp"
#include "storage/names.hpp"
#include "storage/placement.hpp"
#include "storage/temp_file.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/unicode.hpp"

namespace marvolin {

namespace json {

// The request body as an object or an array of its seven values; the last four may be left
// off or null.
template <>
struct Decode<UploadRequest> {
    static Parsed<UploadRequest> from(const Value& v) {
        return read_record<UploadRequest>(
            v, "UploadRequest",
            {
                required("name", &UploadRequest::name),
                required("size", &UploadRequest::size),
                required("hash", &UploadRequest::hash),
                defaulted("capture_time", &UploadRequest::capture_time),
                defaulted("mime", &UploadRequest::mime),
                defaulted("album", &UploadRequest::album),
                defaulted("queue", &UploadRequest::queue),
            });
    }
};

}  // namespace json

namespace server {

namespace {

constexpr std::size_t kMaxNameBytes = 200;

Response json_reply(std::uint16_t status, const json::Json& body) {
    return Response::json(status, body.dump());
}

// One shape for both outcomes: status 200 with the current offset for a resumed session, 201 with
// offset 0 for a new one.
Response resume_reply(std::uint16_t status, std::string_view id, std::uint64_t offset) {
    json::Json body;
    body["upload_id"] = id;
    body["offset"] = offset;
    return json_reply(status, body);
}

// The first entry of the phone's index for the same name, size and hash.
Result<bool> is_stored(CoreState& state, std::string_view fingerprint,
                       const UploadRequest& request) {
    return state.index.with([&](IndexStore& index) {
        return index_holds(index, fingerprint, request.name, request.size, request.hash);
    });
}

// The offset an open session continues at, or none when its temporary file is gone (the
// session is dropped then).
asio::awaitable<std::optional<std::uint64_t>> resume_offset(const ServiceContext& ctx,
                                                            const UploadSession& session) {
    auto length = co_await live_temp_file_length(ctx, session.id);
    if (!length) {
        co_return std::nullopt;
    }
    // Never points past the announced size: with size 1000, a file of 400 bytes gives 400 and one
    // of 1200 gives 1000.
    co_return std::min(*length, session.request.size);
}

// The announcement's checks on the disk, as one job: the phone's index, then the folder of the
// temporary files.
struct AnnounceCheck {
    // When this is true the temporary folder was not looked at, since a stored file needs none.
    bool duplicate = false;
    std::optional<storage::StorageError> temp_dir_error;
};

Result<AnnounceCheck> check_announcement(CoreState& state, std::string_view fingerprint,
                                         const UploadRequest& request) {
    auto stored = is_stored(state, fingerprint, request);
    if (!stored) {
        // The failed index read is reported here as well as returned, because the caller only
        // turns it into an internal error.
        state.index.report_failed_read(fingerprint, stored.error());
        return fail(stored.error());
    }
    if (*stored) {
        return AnnounceCheck{true, std::nullopt};
    }
    // Carried as a value and not as the job's error, so that create_upload can show it in the
    // status and answer with a storage error.
    if (auto temp = storage::ensure_temp_dir(state.storage.target_dir); !temp) {
        return AnnounceCheck{false, std::move(temp.error())};
    }
    return AnnounceCheck{};
}

// A new session and its empty temporary file, as one job, once the target has room for it.
struct NewSession {
    // Expected refusals are kinds, while other failures travel as the Result's error. session is
    // filled only for opened, file and file_error only for file_failed.
    enum class Kind { opened, no_space, file_failed };
    Kind kind = Kind::opened;
    UploadSession session;
    std::filesystem::path file;  // the temporary file that could not be made, and why
    IoError file_error;
};

// Space is checked before anything is created, so a refusal for lack of room leaves nothing to
// undo. The session comes before the file because the file's path is made from the session's id.
Result<NewSession> open_session_with_file(CoreState& state, std::string_view fingerprint,
                                          const UploadRequest& request) {
    auto free = storage::free_space_of_target(state.storage.target_dir);
    if (!free) {
        return fail(free.error());
    }
    if (!has_room_for(request.size, *free)) {
        return NewSession{NewSession::Kind::no_space, {}, {}, {}};
    }
    auto created = service::open_upload_session(state, fingerprint, request);
    if (!created) {
        return fail(created.error());
    }
    auto path = storage::temp_dir_path(state.storage.target_dir, created->id);
    if (auto made = storage::create_empty_file(path); !made) {
        // Undoes the session just opened; otherwise a later announcement could find it and try to
        // resume without a file.
        service::drop_session(state, created->id);
        return NewSession{NewSession::Kind::file_failed, {}, path, made.error()};
    }
    return NewSession{NewSession::Kind::opened, std::move(*created), {}, {}};
}

// Takes the request by value, so it lives in the coroutine and the jobs may refer to it while they
// are awaited. The fingerprint is only a view, so each job gets its own copy as a string.
asio::awaitable<Result<Response, ApiError>> create_upload(const ServiceContext& ctx,
                                                          std::string_view fingerprint,
                                                          UploadRequest request) {
    CoreState& state = *ctx.state;
    Runtime& runtime = *ctx.runtime;
    auto checked =
        co_await run_file_job(runtime, [&state, fp = std::string(fingerprint), &request] {
            return check_announcement(state, fp, request);
        });
    if (!checked) {
        co_return fail(internal_error(checked.error()));
    } else if (checked->duplicate) {
        co_return json_reply(200, json::Json{{"duplicate", true}});
    } else if (checked->temp_dir_error) {
        state.status.set_status_error(storage::storage_error_text(*checked->temp_dir_error));
        co_return fail(storage_error_to_api(*checked->temp_dir_error));
    }
    // Reached only when the temporary folder is usable, so an earlier storage error is cleared
    // from the status. A duplicate returns before this and leaves the status as it was.
    state.status.set_status_error(std::nullopt);

    // The session is cloned because the wait below happens outside the table, where the original
    // may change or vanish.
    auto open = state.sessions.with([&](SessionStore& sessions) -> std::optional<UploadSession> {
        const UploadSession* found = find_resumable_session(sessions, fingerprint, request);
        return found ? std::optional(clone_upload_session(*found)) : std::nullopt;
    });
    if (open) {
        // Without an offset the old session has been dropped already, and the request goes on to
        // open a new one as if none had existed.
        if (auto offset = co_await resume_offset(ctx, *open)) {
            co_return resume_reply(200, open->id, *offset);
        }
    }

    auto created =
        co_await run_file_job(runtime, [&state, fp = std::string(fingerprint), &request] {
            return open_session_with_file(state, fp, request);
        });
    if (!created) {
        co_return fail(internal_error(created.error()));
    }
    switch (created->kind) {
        case NewSession::Kind::no_space:
            co_return fail(ApiError::no_space());
        case NewSession::Kind::file_failed:
            // report_temp_file_error gets the path and the reason, and its result becomes the text
            // of the reply.
            co_return fail(storage_unavailable_error(
                service::report_temp_file_error(state, created->file, created->file_error)));
        case NewSession::Kind::opened:
            break;
    }
    const UploadSession& session = created->session;
    log::info(log::target::handlers, "upload session created",
              {log::text("id", session.id), log::text("name", session.request.name),
               log::number("size", session.request.size)});
    co_return resume_reply(201, session.id, 0);
}

}  // namespace

Result<UploadRequest, ApiError> parse_upload_request(std::string_view body) {
    return parse_json_request<UploadRequest>(body);
}

// Checks the name first, so a request with both faults is answered with the missing name. A name
// of nothing but white space counts as missing. The size is not judged here; room for it is tested
// when the session is opened.
std::optional<ApiError> validate_upload_request(const UploadRequest& request) {
    if (trim_white_space(request.name).empty()) {
        return ApiError::missing_name();
    }
    if (!is_valid_hash_text(request.hash)) {
        return ApiError::invalid_hash();
    }
    return std::nullopt;
}

bool has_room_for(std::uint64_t size, std::uint64_t free) {
    // The comparison guards the unsigned subtraction, which would otherwise wrap to a huge number
    // on a nearly full disk. With 500 bytes free above the reserve, a size of 500 fits and 501
    // does not. At or below the reserve only a size of 0 fits.
    std::uint64_t available = free > kFreeSpaceReserve ? free - kFreeSpaceReserve : 0;
    return available >= size;
}

asio::awaitable<HandlerResult> handle_upload_create(const ServiceContext& ctx, Request& request,
                                                    const std::string& fingerprint, std::string) {
    auto body = co_await read_whole_body(request);
    if (!body) {
        // Refused below the API, as plain text.
        co_return std::move(body.error());
    }
    auto upload = parse_upload_request(*body);
    if (!upload) {
        co_return fail(std::move(upload.error()));
    }
    if (auto refused = validate_upload_request(*upload)) {
        co_return fail(std::move(*refused));
    }
    // Done before any lookup, so the index, the search for a resumable session and the new session
    // all work with the same cleaned name.
    upload->name = sanitize_file_name(upload->name, kMaxNameBytes);
    co_return co_await create_upload(ctx, fingerprint, std::move(*upload));
}

asio::awaitable<HandlerResult> handle_upload_status(const ServiceContext& ctx, Request&,
                                                    const std::string& fingerprint,
                                                    std::string upload_id) {
    auto session = callers_session(*ctx.state, upload_id, fingerprint);
    if (!session) {
        co_return fail(ApiError::unknown_upload());
    }
    // Uses the plain measurement, not the live one: a status query reports an unreadable file as
    // an unknown upload but leaves the session in the table.
    auto length = co_await temp_file_length(ctx, session->id);
    if (!length) {
        co_return fail(ApiError::unknown_upload());
    }
    json::Json body;
    // Limited in the same way as resume_offset, so both routes report the same offset for the same
    // file.
    body["offset"] = std::min(*length, session->request.size);
    body["size"] = session->request.size;
    co_return json_reply(200, body);
}

}  // namespace server

}  // namespace marvolin
