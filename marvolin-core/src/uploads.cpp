/*
 * Keeps the table of open uploads, with its JSON form, and the state of the PATCH requests that
 * feed them. One field list per record drives both decoding and encoding, so the two directions
 * cannot drift apart. Changes to the table touch memory only and raise its version; writing it out
 * is a separate call that works on the whole table. RunningTransfers stands apart from the table:
 * under its own lock it keeps, by upload id, the claims of running transfers and the hash states
 * that a later PATCH picks up.
 */
#include "uploads.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "support/atomic_file.hpp"
#include "support/state_file.hpp"
#include "support/time.hpp"

namespace marvolin {

namespace json {

namespace {

const std::vector<Field<QueuePosition>>& queue_fields() {
    // A function-local static is built on the first call, and C++ makes that safe when several
    // threads arrive at once.
    static const std::vector<Field<QueuePosition>> fields = {
        required("index", &QueuePosition::index),
        required("total", &QueuePosition::total),
        required("bytes_left", &QueuePosition::bytes_left),
    };
    return fields;
}

// The entries of "sessions.json", read and written in this order.
const std::vector<Field<UploadSession>>& session_fields() {
    using S = UploadSession;
    using R = UploadRequest;
    // Entries with two member pointers reach through the request into its member; that is what
    // lays the request's fields flat beside the session's own.
    static const std::vector<Field<S>> fields = {
        required("id", &S::id),
        required("device_fp", &S::device_fp),
        required("name", &S::request, &R::name),
        required("size", &S::request, &R::size),
        required("hash", &S::request, &R::hash),
        optional("capture_time", &S::request, &R::capture_time),
        optional("mime", &S::request, &R::mime),
        optional("album", &S::request, &R::album),
        optional("queue", &S::request, &R::queue),
        required("created_at", &S::created_at),
        required("last_progress", &S::last_progress),
    };
    return fields;
}

}  // namespace

Parsed<QueuePosition> Decode<QueuePosition>::from(const Value& v) {
    return read_record<QueuePosition>(v, "QueuePosition", queue_fields());
}

Result<void> Encode<QueuePosition>::into(const QueuePosition& queue, Json& out) {
    return write_record(queue, queue_fields(), out);
}

Parsed<UploadSession> Decode<UploadSession>::from(const Value& v) {
    return read_record<UploadSession>(v, "UploadSession", session_fields());
}

Result<void> Encode<UploadSession>::into(const UploadSession& session, Json& out) {
    return write_record(session, session_fields(), out);
}

}  // namespace json

Result<SessionStore> load_sessions(const std::filesystem::path& path) {
    // The result has two layers: an error for a file that cannot be read or decoded, and an empty
    // optional for one that is not there. Only the latter becomes an empty table, so a damaged
    // file is not mistaken for a fresh start.
    auto sessions = read_json_file<std::vector<UploadSession>>(path);
    if (!sessions) {
        return fail(sessions.error());
    }
    return SessionStore{path, sessions->value_or(std::vector<UploadSession>{})};
}

Result<std::string> sessions_file_text(const SessionStore& store) {
    auto list = json::to_json(store.sessions);
    if (!list) {
        return fail(list.error());
    }
    return json::write(*list, json::Style::compact);
}

Result<void> save_sessions(const SessionStore& store) {
    // The text is complete before the file is touched, so a table that cannot be encoded leaves
    // the file on disk as it was.
    auto text = sessions_file_text(store);
    if (!text) {
        return fail(text.error());
    }
    return save_state_text(store.path, *text);
}

namespace {

// A random UUID version 4 from the cryptographic source, as 32 lower-case hex digits.
Result<std::string> new_session_id() {
    std::array<unsigned char, 16> bytes{};
    // RAND_bytes reports success as 1 only; with any other result the buffer must not be used as
    // an id.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return fail(IoError::other("random source failed"));
    }
    // Keeps the low four bits and sets the high ones to 4: 0xab becomes 0x4b, so the 13th digit of
    // the id is 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    // Sets the top two bits to 10: 0xff becomes 0xbf and 0x00 becomes 0x80, so the 17th digit is
    // 8, 9, a or b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (unsigned char b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0f]);
    }
    return text;
}

}  // namespace

Result<UploadSession> add_session(SessionStore& store, std::string_view fingerprint,
                                  const UploadRequest& request,
                                  std::chrono::system_clock::time_point now) {
    auto id = new_session_id();
    if (!id) {
        return fail(id.error());
    }
    std::uint64_t seconds = unix_seconds(now);
    UploadSession session{
        .id = std::move(*id),
        .device_fp = std::string(fingerprint),
        .request = request,
        .created_at = seconds,
        .last_progress = seconds,
    };
    // Checked before the session is appended, so a refusal leaves both the list and the version
    // unchanged.
    if (auto storable = check_storable(session); !storable) {
        return fail(storable.error());
    }
    store.sessions.push_back(session);
    ++store.version;
    // Returned as a copy, because a reference into the list would dangle once the vector grows.
    return session;
}

// Capture time, type, album and queue position are not compared, so a phone that announces the
// same file from another place in its queue still finds its session. The pointer leads into the
// list and holds only until the list next changes.
const UploadSession* find_resumable_session(const SessionStore& store, std::string_view fingerprint,
                                            const UploadRequest& request) {
    auto it = std::find_if(store.sessions.begin(), store.sessions.end(), [&](const auto& s) {
        return s.device_fp == fingerprint && s.request.name == request.name &&
               s.request.size == request.size && s.request.hash == request.hash;
    });
    return it == store.sessions.end() ? nullptr : &*it;
}

const UploadSession* find_session(const SessionStore& store, std::string_view id) {
    auto it = std::find_if(store.sessions.begin(), store.sessions.end(),
                           [&](const UploadSession& s) { return s.id == id; });
    return it == store.sessions.end() ? nullptr : &*it;
}

UploadSession* find_session(SessionStore& store, std::string_view id) {
    // Casting const away is allowed here because the store itself was passed as non-const.
    return const_cast<UploadSession*>(find_session(std::as_const(store), id));
}

std::optional<UploadSession> take_session(SessionStore& store, std::string_view id) {
    auto it = std::find_if(store.sessions.begin(), store.sessions.end(),
                           [&](const UploadSession& s) { return s.id == id; });
    if (it == store.sessions.end()) {
        return std::nullopt;
    }
    // Moved out first: erase shifts the later sessions down over this place.
    UploadSession removed = std::move(*it);
    store.sessions.erase(it);
    ++store.version;
    return removed;
}

bool touch_session(SessionStore& store, std::string_view id, std::uint64_t now_secs) {
    UploadSession* session = find_session(store, id);
    if (!session) {
        return false;
    }
    session->last_progress = now_secs;
    ++store.version;
    return true;
}

// Splits the list in one pass and keeps the order in both halves. The limit itself is still young
// enough: with a maximum age of 604800 and now at 1000000, a last progress of 395200 stays and
// 395199 goes.
std::vector<UploadSession> take_expired_sessions(SessionStore& store, std::uint64_t max_age_secs,
                                                 std::uint64_t now_secs) {
    std::vector<UploadSession> expired;
    std::vector<UploadSession> kept;
    for (auto& session : store.sessions) {
        // A last progress in the future counts as age 0.
        std::uint64_t age = now_secs > session.last_progress ? now_secs - session.last_progress : 0;
        (age > max_age_secs ? expired : kept).push_back(std::move(session));
    }
    store.sessions = std::move(kept);
    // A sweep that finds nothing leaves the version alone, so it does not look like a change that
    // needs writing.
    if (!expired.empty()) {
        ++store.version;
    }
    return expired;
}

UploadSession clone_upload_session(const UploadSession& session) {
    return session;
}

bool RunningTransfers::claim(std::string_view upload_id) {
    std::lock_guard lock(mutex_);
    // The test and the insertion are one step under the lock, so of two requests racing for the
    // same upload just one gets true. The claim then stands until release is called.
    return running_.emplace(upload_id).second;
}

void RunningTransfers::release(std::string_view upload_id) {
    std::lock_guard lock(mutex_);
    running_.erase(std::string(upload_id));
}

// Hands the saved state out once: it is removed here, so a second call finds none until
// save_hasher stores another.
std::optional<Blake3Hasher> RunningTransfers::take_hasher(std::string_view upload_id) {
    std::lock_guard lock(mutex_);
    auto it = hashers_.find(std::string(upload_id));
    if (it == hashers_.end()) {
        return std::nullopt;
    }
    Blake3Hasher hasher = it->second;
    hashers_.erase(it);
    return hasher;
}

void RunningTransfers::save_hasher(std::string upload_id, Blake3Hasher hasher) {
    std::lock_guard lock(mutex_);
    // A state already saved for this upload is replaced, so the latest one counts.
    hashers_.insert_or_assign(std::move(upload_id), std::move(hasher));
}

bool RunningTransfers::has_saved_hasher(std::string_view upload_id) {
    std::lock_guard lock(mutex_);
    return hashers_.contains(std::string(upload_id));
}

}  // namespace marvolin
