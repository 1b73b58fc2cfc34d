// HttpClient over libcurl: https only, also after redirects, with certificate checks on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/http_client.hpp"

namespace marvolin::desktop::platform::linux_os {

class CurlHttpClient final : public HttpClient {
public:
    // CA_FILE replaces the system's trusted roots; only tests give one.
    explicit CurlHttpClient(std::string user_agent,
                            std::optional<std::filesystem::path> ca_file = std::nullopt);
    Result<HttpResponse, std::string> get(const HttpGet& request) override;

private:
    std::string user_agent_;
    std::optional<std::filesystem::path> ca_file_;
};

}  // namespace marvolin::desktop::platform::linux_os
