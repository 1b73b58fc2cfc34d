// What the pages read of the shell's status: the status on show and the last finished run.
#pragma once

#include "app/lifecycle/app_state.hpp"
#include "support/json_writer.hpp"

namespace marvolin::desktop {

// The status the shell shows now, as its "status" event carries it.
json::Json get_status(App& app);
// The last finished run, or null.
json::Json get_last_run(App& app);

}  // namespace marvolin::desktop
