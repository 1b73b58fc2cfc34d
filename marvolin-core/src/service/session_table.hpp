// Changes to the upload-session table as the service makes them: each is in "sessions.json"
// before the call returns, and changes made at the same time share one write. Blocking: call
// these on the blocking pool.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "uploads.hpp"

namespace marvolin::service {

struct CoreState;

// A new session for the phone's file; on a failed write it stays in memory.
Result<UploadSession> open_upload_session(CoreState& state, std::string_view fingerprint,
                                          const UploadRequest& request);

// Removes the session; a table that cannot be written keeps the removal in memory.
void drop_session(CoreState& state, std::string_view upload_id);

// Records progress on the session now. Written only when PERSIST: the last touch of a
// finished upload is followed by its removal, which is written anyway.
void touch_session(CoreState& state, std::string_view upload_id, bool persist);

// The sessions an expiry pass dropped, and the error of writing the table if that failed:
// their temporary files must go either way.
struct ExpiredSessions {
    std::vector<UploadSession> sessions;
    std::optional<IoError> save_error;
};

// Takes the sessions without progress for longer than MAX_AGE_SECS out of the table.
ExpiredSessions expire_upload_sessions(CoreState& state, std::uint64_t max_age_secs);

}  // namespace marvolin::service
