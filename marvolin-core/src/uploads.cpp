#include "uploads.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "support/atomic_file.hpp"
#include "support/state_file.hpp"
#include "support/time.hpp"

namespace marvolin {

namespace json {

Parsed<QueuePosition> Decode<QueuePosition>::from(const Value& v) {
    return read_record<QueuePosition>(v, "QueuePosition",
                                      {
                                          required("index", &QueuePosition::index),
                                          required("total", &QueuePosition::total),
                                          required("bytes_left", &QueuePosition::bytes_left),
                                      });
}

Parsed<UploadSession> Decode<UploadSession>::from(const Value& v) {
    return read_record<UploadSession>(v, "UploadSession",
                                      {
                                          required("id", &UploadSession::id),
                                          required("device_fp", &UploadSession::device_fp),
                                          required("name", &UploadSession::name),
                                          required("size", &UploadSession::size),
                                          required("hash", &UploadSession::hash),
                                          optional("capture_time", &UploadSession::capture_time),
                                          optional("mime", &UploadSession::mime),
                                          optional("album", &UploadSession::album),
                                          optional("queue", &UploadSession::queue),
                                          required("created_at", &UploadSession::created_at),
                                          required("last_progress", &UploadSession::last_progress),
                                      });
}

}  // namespace json

namespace {

void put_optional(json::Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) {
        object[key] = *value;
    }
}

}  // namespace

json::Json queue_to_json(const QueuePosition& queue) {
    json::Json object = json::Json::object();
    object["index"] = queue.index;
    object["total"] = queue.total;
    object["bytes_left"] = queue.bytes_left;
    return object;
}

json::Json session_to_json(const UploadSession& session) {
    json::Json object = json::Json::object();
    object["id"] = session.id;
    object["device_fp"] = session.device_fp;
    object["name"] = session.name;
    object["size"] = session.size;
    object["hash"] = session.hash;
    put_optional(object, "capture_time", session.capture_time);
    put_optional(object, "mime", session.mime);
    put_optional(object, "album", session.album);
    if (session.queue) {
        object["queue"] = queue_to_json(*session.queue);
    }
    object["created_at"] = session.created_at;
    object["last_progress"] = session.last_progress;
    return object;
}

Result<SessionStore> load_sessions(const std::filesystem::path& path) {
    auto sessions = read_json_file<std::vector<UploadSession>>(path);
    if (!sessions) {
        return fail(sessions.error());
    }
    return SessionStore{path, sessions->value_or(std::vector<UploadSession>{})};
}

Result<void> save_sessions(const SessionStore& store) {
    json::Json list = json::Json::array();
    for (const auto& session : store.sessions) {
        list.push_back(session_to_json(session));
    }
    return save_state_file(store.path, list, json::Style::compact);
}

Result<std::string> new_session_id() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return fail(IoError::other("random source failed"));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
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

Result<UploadSession> create_session(SessionStore& store, std::string_view fingerprint,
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
        .name = request.name,
        .size = request.size,
        .hash = request.hash,
        .capture_time = request.capture_time,
        .mime = request.mime,
        .album = request.album,
        .queue = request.queue,
        .created_at = seconds,
        .last_progress = seconds,
    };
    store.sessions.push_back(session);
    if (auto saved = save_sessions(store); !saved) {
        return fail(saved.error());
    }
    return session;
}

const UploadSession* find_resumable_session(const SessionStore& store, std::string_view fingerprint,
                                            const UploadRequest& request) {
    auto it = std::find_if(store.sessions.begin(), store.sessions.end(), [&](const auto& s) {
        return s.device_fp == fingerprint && s.name == request.name && s.size == request.size &&
               s.hash == request.hash;
    });
    return it == store.sessions.end() ? nullptr : &*it;
}

const UploadSession* find_session(const SessionStore& store, std::string_view id) {
    auto it = std::find_if(store.sessions.begin(), store.sessions.end(),
                           [&](const UploadSession& s) { return s.id == id; });
    return it == store.sessions.end() ? nullptr : &*it;
}

UploadSession* find_session(SessionStore& store, std::string_view id) {
    return const_cast<UploadSession*>(find_session(std::as_const(store), id));
}

Result<std::optional<UploadSession>> remove_session(SessionStore& store, std::string_view id) {
    auto it = std::find_if(store.sessions.begin(), store.sessions.end(),
                           [&](const UploadSession& s) { return s.id == id; });
    if (it == store.sessions.end()) {
        return std::optional<UploadSession>{};
    }
    UploadSession removed = std::move(*it);
    store.sessions.erase(it);
    if (auto saved = save_sessions(store); !saved) {
        return fail(saved.error());
    }
    return std::optional<UploadSession>(std::move(removed));
}

ExpiredSessions expire_sessions(SessionStore& store, std::uint64_t max_age_secs,
                                std::uint64_t now_secs) {
    std::vector<UploadSession> expired;
    std::vector<UploadSession> kept;
    for (auto& session : store.sessions) {
        // A last progress in the future counts as age 0.
        std::uint64_t age = now_secs > session.last_progress ? now_secs - session.last_progress : 0;
        (age > max_age_secs ? expired : kept).push_back(std::move(session));
    }
    store.sessions = std::move(kept);
    ExpiredSessions result{std::move(expired), std::nullopt};
    if (!result.sessions.empty()) {
        if (auto saved = save_sessions(store); !saved) {
            result.save_error = saved.error();
        }
    }
    return result;
}

UploadSession clone_upload_session(const UploadSession& session) {
    return session;
}

bool RunningTransfers::claim(std::string_view upload_id) {
    std::lock_guard lock(mutex_);
    return running_.emplace(upload_id).second;
}

void RunningTransfers::release(std::string_view upload_id) {
    std::lock_guard lock(mutex_);
    running_.erase(std::string(upload_id));
}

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
    hashers_.insert_or_assign(std::move(upload_id), std::move(hasher));
}

bool RunningTransfers::has_saved_hasher(std::string_view upload_id) {
    std::lock_guard lock(mutex_);
    return hashers_.contains(std::string(upload_id));
}

}  // namespace marvolin
