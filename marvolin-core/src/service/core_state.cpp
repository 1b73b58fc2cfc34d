/*
 * Loads the identity, paired devices and upload sessions from the data folder, builds the shared
 * state from them, and folds the index journals when that state goes. The first load that fails
 * ends the opening and its error text is returned; a target folder that cannot be prepared only
 * sets the status error. The constructor ties the session table to its group commit, which asks
 * for a snapshot first and then writes the snapshot's bytes.
 */
#include "service/core_state.hpp"

#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/state_file.hpp"

namespace marvolin::service {

namespace {

CoreError read_error(std::string_view file, const IoError& error) {
    return CoreError{"could not read " + std::string(file) + ": " + error.text()};
}

}  // namespace

// Members are initialised in the order the struct declares them, and the order matters: storage
// and status read config and clock, whose parameters are moved from by then, index keeps a
// reference to devices, and the path of the sessions file is read from the finished session table.
CoreState::CoreState(Config config_in, Identity identity_in, DeviceStore devices_in,
                     SessionStore sessions_in, const std::filesystem::path& index_dir,
                     std::shared_ptr<const Clock> clock_in)
    : config(std::move(config_in)),
      identity(std::move(identity_in)),
      storage{config.target_dir, config.folder_layout},
      clock(std::move(clock_in)),
      status(clock),
      devices(std::move(devices_in)),
      index(index_dir, devices),
      sessions(std::move(sessions_in)),
      session_writes(
          [this] {
              // Text and version come from one hold of the lock. If a change to version 8 slipped
              // in between, the text of version 7 could be labelled 8, and a caller waiting for 8
              // would be told its change is on the disk.
              return sessions.with([](const SessionStore& table) -> Result<StateSnapshot> {
                  auto text = sessions_file_text(table);
                  if (!text) {
                      return fail(text.error());
                  }
                  return StateSnapshot{table.version, std::move(*text)};
              });
          },
          [path = sessions.with([](const SessionStore& table) { return table.path; })](
              std::string_view bytes) { return save_state_text(path, bytes); }) {}

CoreState::~CoreState() {
    // Every journaled entry is on the disk already; a failed fold is replayed at the next start.
    auto folded = index.with([](IndexStore& store) { return fold_index_journals(store); });
    if (!folded) {
        log::warn(log::target::storage, "index journal not folded at stop",
                  {log::display("error", folded.error().text())});
    }
}

Result<std::shared_ptr<CoreState>, CoreError> open_core_state(const std::filesystem::path& data_dir,
                                                              Config config,
                                                              std::shared_ptr<const Clock> clock) {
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
    // The service opens even when this fails, with the error in its status; writability_watchdog
    // clears it once the same call succeeds.
    if (auto temp = storage::ensure_temp_dir(state->storage.target_dir); temp) {
        state->status.set_status_error(std::nullopt);
    } else {
        state->status.set_status_error(storage::storage_error_text(temp.error()));
    }
    return state;
}

}  // namespace marvolin::service
