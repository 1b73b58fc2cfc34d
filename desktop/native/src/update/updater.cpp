/*
 * Builds an updater from the settings and carries out its three steps: check() asks the endpoints
 * for a feed, download() fetches the package into memory, and install() verifies it and hands it
 * to the installer. build() validates first, so a FeedUpdater starts with normalised https
 * endpoints, a decoded key and a parsed running version. download() checks only the HTTP outcome,
 * so its bytes must reach the installer through install(), where the signature is tested first.
 */
#include "update/updater.hpp"

#include <boost/beast/http/status.hpp>

#include "update/url.hpp"

namespace marvolin::desktop::update {

namespace {

namespace http = boost::beast::http;

class FeedUpdater final : public Updater {
public:
    FeedUpdater(SemVer current, std::vector<std::string> endpoints, MinisignKey key,
                std::shared_ptr<platform::HttpClient> http,
                std::shared_ptr<platform::UpdateInstaller> installer)
        : current_(std::move(current)),
          endpoints_(std::move(endpoints)),
          key_(key),
          http_(std::move(http)),
          installer_(std::move(installer)) {}

    // The endpoints in order; the first that answers with a readable document decides.
    Result<std::optional<OfferedUpdate>, std::string> check() override {
        // Survives as the error only when the list is empty; otherwise the failure of the last
        // endpoint tried replaces it.
        std::string last_error = "no update endpoint";
        for (const auto& endpoint : endpoints_) {
            auto response = http_->get(
                platform::HttpGet{endpoint, {{"Accept", "application/json"}}, kMaxFeedBytes});
            if (!response) {
                last_error = "update feed request failed: " + response.error();
                continue;
            }
            if (response->status < 200 || response->status > 299) {
                last_error =
                    "update feed request failed with status: " + status_text(response->status);
                continue;
            }
            // The first 2xx answer ends the search whatever read_feed returns: a malformed
            // document or a missing platform entry is reported, and later endpoints are not asked.
            return read_feed(response->body, current_, kPlatformKey);
        }
        return fail(last_error);
    }

    Result<std::string, std::string> download(const OfferedUpdate& update) override {
        auto response = http_->get(platform::HttpGet{
            update.url, {{"Accept", "application/octet-stream"}}, kMaxPackageBytes});
        if (!response) {
            return fail("Download request failed: " + response.error());
        }
        if (response->status < 200 || response->status > 299) {
            return fail("Download request failed with status: " + status_text(response->status));
        }
        // Moved, not copied, since a package can be hundreds of megabytes.
        return std::move(response->body);
    }

    Result<void, std::string> install(const OfferedUpdate& update,
                                      std::string_view package) override {
        // A byte view of the same memory that later goes to the installer, so what is verified is
        // what is installed.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(package.data());
        if (auto v = verify_minisign(key_, {bytes, package.size()}, update.signature); !v) {
            return v;
        }
        // The version names the install folder: only a semantic version may.
        if (!parse_semver(update.version)) {
            return fail("the update's version \"" + update.version +
                        "\" is not a semantic version");
        }
        return installer_->install(update.version, package);
    }

private:
    SemVer current_;
    std::vector<std::string> endpoints_;
    MinisignKey key_;
    std::shared_ptr<platform::HttpClient> http_;
    std::shared_ptr<platform::UpdateInstaller> installer_;
};

}  // namespace

Result<UpdaterSettings, std::string> updater_settings_from(const json::Json& entry) {
    // find on a value that is not an object gives end(), so both lookups may run before the
    // is_object test.
    const auto endpoints = entry.find("endpoints");
    const auto pubkey = entry.find("pubkey");
    if (!entry.is_object() || endpoints == entry.end() || !endpoints->is_array() ||
        pubkey == entry.end() || !pubkey->is_string()) {
        return fail(std::string("the updater settings have no endpoints or no pubkey"));
    }
    UpdaterSettings settings;
    // An empty array passes here; build() refuses it unless it is given an endpoint of its own.
    for (const auto& e : *endpoints) {
        if (!e.is_string()) {
            return fail(std::string("the updater settings have an endpoint that is not text"));
        }
        settings.endpoints.push_back(e.get<std::string>());
    }
    settings.pubkey = pubkey->get<std::string>();
    // The install mode is optional: if it is missing or not text, the default "passive" stays and
    // no error is raised.
    if (auto windows = entry.find("windows"); windows != entry.end() && windows->is_object()) {
        if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string()) {
            settings.install_mode = mode->get<std::string>();
        }
    }
    return settings;
}

std::string status_text(unsigned status) {
    // Beast maps a code it does not know to a status whose reason is this marker text, so 799
    // gives just "799".
    const auto reason = http::obsolete_reason(http::int_to_status(status));
    if (reason == "<unknown-status>") {
        return std::to_string(status);
    }
    return std::to_string(status) + " " + std::string(reason);
}

FeedUpdaterComponent::FeedUpdaterComponent(std::string current,
                                           std::shared_ptr<platform::HttpClient> http,
                                           std::shared_ptr<platform::UpdateInstaller> installer)
    : current_(std::move(current)), http_(std::move(http)), installer_(std::move(installer)) {}

Result<std::unique_ptr<Updater>, std::string> FeedUpdaterComponent::build(
    const UpdaterSettings& settings, std::optional<std::string> endpoint) {
    std::vector<std::string> endpoints;
    // A given endpoint replaces the configured list instead of joining it, and the configured
    // endpoints are then not validated.
    if (endpoint) {
        endpoints.push_back(std::move(*endpoint));
    } else {
        endpoints = settings.endpoints;
    }
    if (endpoints.empty()) {
        return fail(std::string("the updater has no endpoint"));
    }
    // One bad endpoint fails the whole build, even when the others are usable.
    for (auto& e : endpoints) {
        auto parsed = parse_url(e);
        if (!parsed) {
            return fail("invalid update endpoint " + e + ": " + parsed.error());
        }
        if (!is_https(*parsed)) {
            return fail("the update endpoint must use https: " + e);
        }
        // Stores the normalised text, so requests go to the same form that passed the https test.
        e = std::move(*parsed);
    }
    auto key = parse_minisign_key(settings.pubkey);
    if (!key) {
        return fail(key.error());
    }
    // The constructor takes the version text as it is, so an unreadable one first shows up here.
    auto current = parse_semver(current_);
    if (!current) {
        return fail("the running version \"" + current_ + "\" is not a semantic version");
    }
    // The client and installer are shared, so the updater may outlive this component.
    return std::unique_ptr<Updater>(std::make_unique<FeedUpdater>(
        std::move(*current), std::move(endpoints), *key, http_, installer_));
}

}  // namespace marvolin::desktop::update
