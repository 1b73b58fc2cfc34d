// The updater component: reads the feed, compares versions, downloads the package, checks its
// minisign signature and hands it to the installer. The update flow of the shell drives it
// through the interfaces here, so its tests can stand in for the whole component.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/update_installer.hpp"
#include "support/error.hpp"
#include "support/json_writer.hpp"
#include "update/feed.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

namespace marvolin::desktop::update {

// The updater settings of the application configuration.
struct UpdaterSettings {
    std::vector<std::string> endpoints;  // the feed's https address
    std::string pubkey;                  // base64 of the minisign public-key text
    std::string install_mode = "passive";
};

// The settings from the updater entry of the application context's plug-in map:
// {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "..."}}.
Result<UpdaterSettings, std::string> updater_settings_from(const json::Json& entry);

inline constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPackageBytes = 512 * 1024 * 1024;

// "404 Not Found": the code and its standard reason phrase (the code alone when it has none).
std::string status_text(unsigned status);

// One built updater.
class Updater {
public:
    virtual ~Updater() = default;
    // The offered update when the feed's version is newer than the running one.
    virtual Result<std::optional<OfferedUpdate>, std::string> check() = 0;
    // The package, read whole into memory.
    virtual Result<std::string, std::string> download(const OfferedUpdate& update) = 0;
    // Verifies the package against the configured key, then installs and starts it; returns
    // only when the process was not replaced.
    virtual Result<void, std::string> install(const OfferedUpdate& update,
                                              std::string_view package) = 0;
};

class UpdaterComponent {
public:
    virtual ~UpdaterComponent() = default;
    // An updater from SETTINGS, with ENDPOINT (a parsed address) as the only endpoint when
    // given. Refuses endpoints that are not https and a key that does not parse.
    virtual Result<std::unique_ptr<Updater>, std::string> build(
        const UpdaterSettings& settings, std::optional<std::string> endpoint) = 0;
};

// The component over an HTTP client and an installer, for the running version CURRENT.
class FeedUpdaterComponent final : public UpdaterComponent {
public:
    FeedUpdaterComponent(std::string current, std::shared_ptr<platform::HttpClient> http,
                         std::shared_ptr<platform::UpdateInstaller> installer);
    Result<std::unique_ptr<Updater>, std::string> build(
        const UpdaterSettings& settings, std::optional<std::string> endpoint) override;

private:
    std::string current_;
    std::shared_ptr<platform::HttpClient> http_;
    std::shared_ptr<platform::UpdateInstaller> installer_;
};

}  // namespace marvolin::desktop::update
