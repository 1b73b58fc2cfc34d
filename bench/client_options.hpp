// The command-line options every upload benchmark's client shares: where the server listens
// and which process it is, the client certificate, the protocol and the pinned fingerprint.
#pragma once

#include <string>

#include "phone_client.hpp"

namespace marvolin::bench {

// Takes ARG if it is one of the shared options, reading its value through VALUE; whether it did.
template <typename Value>
bool take_client_option(const std::string& arg, Value&& value, phone::ClientOptions& options,
                        int& pid) {
    auto certificate = [&options]() -> phone::ClientCertificate& {
        return options.certificate ? *options.certificate : options.certificate.emplace();
    };
    if (arg == "--port") {
        options.port = static_cast<std::uint16_t>(std::stoul(value()));
    } else if (arg == "--pid") {
        pid = std::stoi(value());
    } else if (arg == "--cert") {
        certificate().cert_pem = value();
    } else if (arg == "--key") {
        certificate().key_pem = value();
    } else if (arg == "--http1") {
        options.version = phone::HttpVersion::http1_1;
    } else if (arg == "--pin") {
        options.server_fingerprint = value();
    } else {
        return false;
    }
    return true;
}

}  // namespace marvolin::bench
