/*
 * Turns the shown status and the last finished run into JSON objects whose keys keep the order in
 * which they are added. Each status alternative starts from an object that holds just its state
 * tag and then adds its own fields. The visit has no catch-all branch, so a new alternative
 * without a branch here does not compile.
 */
#include "app/status/display_status.hpp"

#include "support/overloaded.hpp"

namespace marvolin::desktop {

namespace {

nlohmann::ordered_json tagged(std::string_view state) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["state"] = state;
    return j;
}

}  // namespace

nlohmann::ordered_json to_json(const DisplayStatus& status) {
    return std::visit(Overloaded{
                          [](const DisplayStatus::Starting&) { return tagged("starting"); },
                          [](const DisplayStatus::Unpaired&) { return tagged("unpaired"); },
                          [](const DisplayStatus::Ready&) { return tagged("ready"); },
                          [](const DisplayStatus::Receiving& r) {
                              auto j = tagged("receiving");
                              j["device"] = r.device;
                              j["file"] = r.file;
                              // An 8-bit value, yet the JSON library writes it as a number, not as
                              // a character.
                              j["percent"] = r.percent;
                              // Without a queue the key is left out, not written as null, so
                              // readers must test for its presence.
                              if (r.queue) {
                                  j["queue"] = marvolin::to_json(*r.queue);
                              }
                              return j;
                          },
                          [](const DisplayStatus::Warning& w) {
                              // A warning's wording goes under "text", an error's under "message";
                              // readers pick the key by the state.
                              auto j = tagged("warning");
                              j["kind"] = w.kind;
                              j["text"] = w.text;
                              return j;
                          },
                          [](const DisplayStatus::Error& e) {
                              auto j = tagged("error");
                              j["kind"] = e.kind;
                              j["message"] = e.message;
                              return j;
                          },
                      },
                      status.state);
}

nlohmann::ordered_json to_json(const LastRun& run) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["device"] = run.device;
    j["count"] = run.count;
    j["path"] = run.path;
    j["finished_at_ms"] = run.finished_at_ms;
    return j;
}

}  // namespace marvolin::desktop
