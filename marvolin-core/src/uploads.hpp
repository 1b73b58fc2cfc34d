// Open upload sessions: one per file a phone announced and has not finished sending, so that a
// transfer can resume after an interruption or a restart. Kept in memory and in
// "sessions.json"; the caller holds the session-table lock around every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "blake3/blake3.hpp"
#include "support/error.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace marvolin {

// The phone's position in its own upload queue, as the phone sent it.
struct QueuePosition {
    std::uint32_t index = 0;
    std::uint32_t total = 0;
    std::uint64_t bytes_left = 0;

    friend bool operator==(const QueuePosition&, const QueuePosition&) = default;
};

// What a phone announces for one file (the body of an upload request, its name already
// sanitised).
struct UploadRequest {
    std::string name;
    std::uint64_t size = 0;
    std::string hash;
    std::optional<std::string> capture_time;
    std::optional<std::string> mime;
    std::optional<std::string> album;
    std::optional<QueuePosition> queue;

    friend bool operator==(const UploadRequest&, const UploadRequest&) = default;
};

// In "sessions.json" the fields of the request sit beside the session's own, in this order.
struct UploadSession {
    std::string id;  // 32 lower-case hex digits; also the temporary file's name
    std::string device_fp;
    UploadRequest request;            // the file as the phone announced it
    std::uint64_t created_at = 0;     // Unix seconds
    std::uint64_t last_progress = 0;  // Unix seconds

    friend bool operator==(const UploadSession&, const UploadSession&) = default;
};

struct SessionStore {
    std::filesystem::path path;
    std::vector<UploadSession> sessions;  // file order; new sessions go last
    // Counts the changes in memory, so that a writer knows which of them a write holds.
    std::uint64_t version = 0;
};

// The age after which a session without progress is dropped: 7 days.
inline constexpr std::uint64_t kSessionMaxAgeSecs = 604800;

// A missing file gives an empty table.
Result<SessionStore> load_sessions(const std::filesystem::path& path);
Result<void> save_sessions(const SessionStore& store);
// The bytes "sessions.json" holds for the table as it stands.
Result<std::string> sessions_file_text(const SessionStore& store);

// Appends a new session created at NOW, in memory only: the caller saves the table.
Result<UploadSession> add_session(SessionStore& store, std::string_view fingerprint,
                                  const UploadRequest& request,
                                  std::chrono::system_clock::time_point now);

// The first session of this phone for the same name, size and hash.
const UploadSession* find_resumable_session(const SessionStore& store, std::string_view fingerprint,
                                            const UploadRequest& request);
// Does not check the owner.
UploadSession* find_session(SessionStore& store, std::string_view id);
const UploadSession* find_session(const SessionStore& store, std::string_view id);

// Takes the session out of the table in memory only; none when no session has the id.
std::optional<UploadSession> take_session(SessionStore& store, std::string_view id);
// Sets the session's last progress in memory only; false when no session has the id.
bool touch_session(SessionStore& store, std::string_view id, std::uint64_t now_secs);

// Takes the sessions whose last progress lies more than MAX_AGE_SECS before NOW_SECS out of
// the table in memory, in list order.
std::vector<UploadSession> take_expired_sessions(SessionStore& store, std::uint64_t max_age_secs,
                                                 std::uint64_t now_secs);

UploadSession clone_upload_session(const UploadSession& session);

// The uploads a PATCH is running for, at most one each, and the hash state of every upload
// whose last PATCH ended early, covering exactly the bytes of its temporary file at that time.
// Thread-safe; its own lock is held for one step only.
class RunningTransfers {
public:
    // False when a PATCH for the upload runs already.
    bool claim(std::string_view upload_id);
    void release(std::string_view upload_id);

    std::optional<Blake3Hasher> take_hasher(std::string_view upload_id);
    void save_hasher(std::string upload_id, Blake3Hasher hasher);
    bool has_saved_hasher(std::string_view upload_id);

private:
    std::mutex mutex_;
    std::unordered_set<std::string> running_;
    std::unordered_map<std::string, Blake3Hasher> hashers_;
};

}  // namespace marvolin

template <>
struct marvolin::json::Decode<marvolin::QueuePosition> {
    static Parsed<QueuePosition> from(const Value& v);
};

template <>
struct marvolin::json::Encode<marvolin::QueuePosition> {
    static Result<void> into(const QueuePosition& queue, Json& out);
};

template <>
struct marvolin::json::Decode<marvolin::UploadSession> {
    static Parsed<UploadSession> from(const Value& v);
};

template <>
struct marvolin::json::Encode<marvolin::UploadSession> {
    static Result<void> into(const UploadSession& session, Json& out);
};
