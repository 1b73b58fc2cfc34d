// The hourly clean-up of upload sessions a phone has given up on.
#pragma once

namespace marvolin::service {

struct CoreState;

// Removes upload sessions without progress for seven days and deletes their temporary files.
void session_expiry_task(CoreState& state);

}  // namespace marvolin::service
