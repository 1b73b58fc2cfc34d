/*
 * Each function changes the session table inside `state.sessions.with` and picks up the table's
 * version in that same call. Where the change has to reach the file, it then passes the version to
 * `session_writes.wait_durable` after leaving the table, so other threads can go on changing it
 * during the write. The functions differ in what a failed write means: an error, a log line,
 * nothing, or a field in the result.
 */
#include "service/session_table.hpp"

#include <utility>

#include "service/core_state.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/time.hpp"

namespace marvolin::service {

namespace {

// The table's version after CHANGE ran on it under its lock.
template <class Change>
std::uint64_t change_table(CoreState& state, Change&& change) {
    return state.sessions.with([&](SessionStore& sessions) {
        change(sessions);
        return sessions.version;
    });
}

}  // namespace

Result<UploadSession> open_upload_session(CoreState& state, std::string_view fingerprint,
                                          const UploadRequest& request) {
    auto [created, version] = state.sessions.with([&](SessionStore& sessions) {
        auto added = add_session(sessions, fingerprint, request, state.clock->system_now());
        return std::pair{std::move(added), sessions.version};
    });
    if (!created) {
        // A structured binding is not moved implicitly on return, hence the explicit move here and
        // below. A refused session returns before any wait.
        return std::move(created);
    }
    if (auto saved = state.session_writes.wait_durable(version); !saved) {
        return fail(saved.error());
    }
    return std::move(created);
}

void drop_session(CoreState& state, std::string_view upload_id) {
    bool removed = false;
    const auto version = change_table(state, [&](SessionStore& sessions) {
        removed = take_session(sessions, upload_id).has_value();
    });
    // An unknown id changed nothing, so there is no write to wait for.
    if (removed) {
        if (auto saved = state.session_writes.wait_durable(version); !saved) {
            log::warn(log::target::storage, "could not write the session table",
                      {log::display("error", saved.error().text())});
        }
    }
}

void touch_session(CoreState& state, std::string_view upload_id, bool persist) {
    const auto now = unix_seconds(state.clock->system_now());
    bool touched = false;
    const auto version = change_table(
        state, [&](SessionStore& sessions) { touched = touch_session(sessions, upload_id, now); });
    if (touched && persist) {
        // A failed write reaches the file with the next good one.
        (void)state.session_writes.wait_durable(version);
    }
}

ExpiredSessions expire_upload_sessions(CoreState& state, std::uint64_t max_age_secs) {
    const auto now = unix_seconds(state.clock->system_now());
    ExpiredSessions expired;
    const auto version = change_table(state, [&](SessionStore& sessions) {
        expired.sessions = take_expired_sessions(sessions, max_age_secs, now);
    });
    if (!expired.sessions.empty()) {
        if (auto saved = state.session_writes.wait_durable(version); !saved) {
            // Kept beside the sessions instead of replacing them, because they have already left
            // the table and the caller has no other record of them.
            expired.save_error = saved.error();
        }
    }
    return expired;
}

}  // namespace marvolin::service
