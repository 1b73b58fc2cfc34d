/*
 * Removes upload sessions past their maximum age from the session table, then deletes the
 * temporary file belonging to each. The table goes first because it supplies the list of sessions
 * whose files may go. Failures on either side are logged and do not stop the run, so one stubborn
 * file does not keep the others.
 */
#include "service/expiry.hpp"

#include "platform/file.hpp"
#include "service/core_state.hpp"
#include "service/session_table.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/path.hpp"
#include "support/time.hpp"

namespace marvolin::service {

namespace {

void delete_expired_temp_files(const CoreState& state, const std::vector<UploadSession>& expired) {
    for (const auto& session : expired) {
        auto path = storage::temp_dir_path(state.storage.target_dir, session.id);
        // A file that is already gone counts as deleted. After another failure the session is
        // still logged as removed, because that line is about the session and not its file.
        if (auto removed = file::remove(path);
            !removed && removed.error().kind != IoKind::not_found) {
            log::warn(log::target::server, "could not delete expired temp file",
                      {log::display("path", path_text_lossy(path)),
                       log::display("error", removed.error().text())});
        }
        log::info(log::target::server, "expired upload session removed",
                  {log::text("name", session.request.name), log::text("id", session.id)});
    }
}

}  // namespace

void session_expiry_task(CoreState& state) {
    auto expired = expire_upload_sessions(state, kSessionMaxAgeSecs);
    if (expired.save_error) {
        log::warn(log::target::server, "could not persist session expiry",
                  {log::display("error", expired.save_error->text())});
    }
    // Even when the table could not be written: the next good write forgets these sessions,
    // and their temporary files would otherwise stay for good.
    delete_expired_temp_files(state, expired.sessions);
}

}  // namespace marvolin::service
