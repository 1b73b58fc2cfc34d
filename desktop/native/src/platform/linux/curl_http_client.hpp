// HttpClient over libcurl: https only, also after redirects, with certificate checks on, and
// limits on how long a connection may take and how slowly a transfer may go.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/http_client.hpp"

namespace marvolin::desktop::platform::linux_os {

struct HttpLimits {
    // Name lookup, TCP and TLS together.
    std::chrono::seconds connect{30};
    // A transfer slower than `low_speed_bytes` per second for `low_speed_time` has stalled.
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{30};
};

class CurlHttpClient final : public HttpClient {
public:
    // CA_FILE replaces the system's trusted roots; only tests give one, and other LIMITS.
    explicit CurlHttpClient(std::string user_agent,
                            std::optional<std::filesystem::path> ca_file = std::nullopt,
                            HttpLimits limits = {});
    Result<HttpResponse, std::string> get(const HttpGet& request) override;

private:
    std::string user_agent_;
    std::optional<std::filesystem::path> ca_file_;
    HttpLimits limits_;
};

}  // namespace marvolin::desktop::platform::linux_os
