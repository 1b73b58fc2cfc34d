/*
 * Copies the shown status and the last run out of the shared App state, then converts the copies
 * to JSON.
 */
#include "app/commands/status_commands.hpp"

namespace marvolin::desktop {

json::Json get_status(App& app) {
    return to_json(app.shown_status.with([](DisplayStatus& s) { return s; }));
}

json::Json get_last_run(App& app) {
    auto run = app.run_tracker.with([](RunTracker& t) { return t.last_run; });
    return run ? to_json(*run) : json::Json(nullptr);
}

}  // namespace marvolin::desktop
