// One-shot HTTPS GETs for the updater: the body comes back whole, in memory, up to a cap.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

struct HttpGet {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // A longer body fails the request instead of filling memory.
    std::size_t max_body_bytes = 0;
};

struct HttpResponse {
    unsigned status = 0;
    std::string body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Any status is a response; the error is a failure to get one (refused address, TLS,
    // oversized body), as text.
    virtual Result<HttpResponse, std::string> get(const HttpGet& request) = 0;
};

}  // namespace marvolin::desktop::platform
