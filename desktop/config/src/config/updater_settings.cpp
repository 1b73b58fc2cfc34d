/*
 * Builds the updater's settings as a fresh JSON object on each call, from the two constants in the
 * header and a fixed install mode.
 */
#include "config/updater_settings.hpp"

namespace marvolin::desktop::config {

json::Json updater_settings() {
    json::Json settings = json::Json::object();
    settings["endpoints"] = json::Json::array({std::string(kUpdateEndpoint)});
    settings["pubkey"] = std::string(kUpdatePublicKey);
    json::Json windows = json::Json::object();
    windows["installMode"] = "passive";
    settings["windows"] = std::move(windows);
    return settings;
}

}  // namespace marvolin::desktop::config
