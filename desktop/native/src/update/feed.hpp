// The update feed's latest-version document: {"version", "notes", "pub_date", "platforms":
// {key: {"url", "signature"}}}.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "update/semver.hpp"

namespace marvolin::desktop::update {

// The entry this build takes from "platforms".
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// What a feed offers: the version text as the feed wrote it, the package and its signature.
struct OfferedUpdate {
    std::string version;
    std::string url;
    std::string signature;  // minisign signature text
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// The document's PLATFORM entry when its version is newer than CURRENT; none when it is not.
// The version must be a semantic version: it later names a folder.
Result<std::optional<OfferedUpdate>, std::string> read_feed(std::string_view document,
                                                            const SemVer& current,
                                                            std::string_view platform);

}  // namespace marvolin::desktop::update
