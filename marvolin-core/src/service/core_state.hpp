// The shared state of one running receiving service: the settings it was opened with, its TLS
// identity, the target folder, the status hub, four small tables each behind its own lock, and
// the running transfers.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "devices.hpp"
#include "identity.hpp"
#include "index.hpp"
#include "pairing.hpp"
#include "service/group_commit.hpp"
#include "service/index_table.hpp"
#include "status.hpp"
#include "storage/placement.hpp"
#include "support/clock.hpp"
#include "support/guarded.hpp"
#include "uploads.hpp"

namespace marvolin::service {

struct CoreState {
    CoreState(Config config, Identity identity, DeviceStore devices, SessionStore sessions,
              const std::filesystem::path& index_dir, std::shared_ptr<const Clock> clock);
    // The last owner goes when the service has stopped: the index journals are folded then.
    ~CoreState();
    CoreState(const CoreState&) = delete;
    CoreState& operator=(const CoreState&) = delete;

    const Config config;
    const Identity identity;
    const storage::Storage storage;
    const std::shared_ptr<const Clock> clock;
    StatusHub status;
    Guarded<DeviceStore> devices;
    IndexTable index;  // after devices: it names phones from there
    Guarded<SessionStore> sessions;
    // Every write of "sessions.json" goes through here, so that writes never overtake each other.
    GroupCommit session_writes;
    Guarded<PairingTokens> pairing;
    RunningTransfers transfers;
};

// Why a service could not be opened; the text is what the desktop shell shows.
struct CoreError {
    std::string text;
};

Result<std::shared_ptr<CoreState>, CoreError> open_core_state(
    const std::filesystem::path& data_dir, Config config,
    std::shared_ptr<const Clock> clock = system_clock());

}  // namespace marvolin::service
