/*
 * Builds the server's shared state from the data directory and later clears out upload sessions
 * that have grown too old. Opening loads identity, devices and sessions in turn and stops at the
 * first that fails, before a state object exists; an unusable target folder, by contrast, only
 * sets the status error. The expiry pass works on the session table first and deletes the
 * temporary files of the expired sessions afterwards.
 */
#include "server/core_state.hpp"

#include "support/log.hpp"
#include "support/path.hpp"
#include "support/time.hpp"

namespace marvolin::server {

namespace {

constexpr std::string_view kTarget = "marvolin_core::server";

CoreError read_error(std::string_view file, const IoError& error) {
    return CoreError{"could not read " + std::string(file) + ": " + error.text()};
}

void delete_expired_temp_files(const CoreState& state, const std::vector<UploadSession>& expired) {
    for (const auto& session : expired) {
        auto path = storage::temp_dir_path(state.storage.target_dir, session.id);
        // A file that is already gone counts as deleted; other failures are logged, and the loop
        // goes on with the next session.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            log::warn(kTarget, "could not delete expired temp file",
                      {log::display("path", path_text_lossy(path)),
                       log::display("error", IoError::from_errno(errno).text())});
        }
        log::info(kTarget, "expired upload session removed",
                  {log::text("name", session.name), log::text("id", session.id)});
    }
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here: config
// must be declared before storage, and clock before status, because those two read the members,
// the parameters having been moved from.
CoreState::CoreState(Config config_in, Identity identity_in, DeviceStore devices_in,
                     SessionStore sessions_in, const std::filesystem::path& index_dir,
                     std::shared_ptr<const Clock> clock_in)
    : config(std::move(config_in)),
      identity(std::move(identity_in)),
      storage{config.target_dir, config.folder_layout},
      clock(std::move(clock_in)),
      status(clock),
      devices(std::move(devices_in)),
      index(index_dir),
      sessions(std::move(sessions_in)) {}

Result<std::shared_ptr<CoreState>, CoreError> open_core_state(const std::filesystem::path& data_dir,
                                                              Config config,
                                                              std::shared_ptr<const Clock> clock) {
    // Reads config.server_name, so it must come before config is moved into the state below.
    auto identity = load_or_create_identity(data_dir / "identity", config.server_name);
    if (!identity) {
        return fail(CoreError{identity.error().text()});
    }
    auto devices = load_devices(data_dir / "paired_devices.json");
    if (!devices) {
        return fail(read_error("paired_devices.json", devices.error()));
    }
    auto sessions = load_sessions(data_dir / "sessions.json");
    if (!sessions) {
        return fail(read_error("sessions.json", sessions.error()));
    }
    auto state =
        std::make_shared<CoreState>(std::move(config), std::move(*identity), std::move(*devices),
                                    std::move(*sessions), data_dir / "index", std::move(clock));
    if (auto temp = storage::ensure_temp_dir(state->storage.target_dir); temp) {
        state->status.set_status_error(std::nullopt);
    } else {
        state->status.set_status_error(storage::storage_error_text(temp.error()));
    }
    return state;
}

void session_expiry_task(CoreState& state) {
    auto now = unix_seconds(state.clock->system_now());
    // Only the table work happens in the callback; unlinking waits until with() has returned and
    // uses the sessions handed back.
    auto expired = state.sessions.with(
        [&](SessionStore& sessions) { return expire_sessions(sessions, kSessionMaxAgeSecs, now); });
    if (expired.save_error) {
        log::warn(kTarget, "could not persist session expiry",
                  {log::display("error", expired.save_error->text())});
    }
    // Even when the table could not be written: the next good write forgets these sessions,
    // and their temporary files would otherwise stay for good.
    delete_expired_temp_files(state, expired.sessions);
}

}  // namespace marvolin::server
