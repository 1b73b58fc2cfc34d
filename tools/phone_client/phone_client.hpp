// A test phone: speaks to the receiving service the way a phone does (TLS 1.3 with a client
// certificate, HTTP/1.1 or HTTP/2, the server pinned by its certificate fingerprint). Used by
// the end-to-end tests, the benchmarks and the marvolin-phone command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace marvolin::phone {

// PEM files: the certificate and its PKCS#8 key.
struct ClientCertificate {
    std::filesystem::path cert_pem;
    std::filesystem::path key_pem;
};

// Makes a new self-signed certificate named NAME and writes both files.
tl::expected<void, std::string> generate_client_certificate(const ClientCertificate& files,
                                                            std::string_view name);

enum class HttpVersion { http1_1, http2 };

struct ClientOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::optional<ClientCertificate> certificate;  // none: the client presents no certificate
    // The server certificate's SHA-256 fingerprint (unpadded base64url); a server with another
    // certificate is refused before any request goes out. Empty: any server is accepted.
    std::string server_fingerprint;
    HttpVersion version = HttpVersion::http2;
};

// LENGTH bytes of PATH from OFFSET on, read while they are sent.
struct FileRange {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct PhoneRequest {
    std::string method = "GET";
    std::string path = "/";
    Headers headers;
    std::variant<std::monostate, std::string, FileRange> body;
};

struct PhoneResponse {
    long status = 0;
    Headers headers;  // names in lower case
    std::string body;
    HttpVersion version = HttpVersion::http1_1;

    std::optional<std::string_view> header(std::string_view name) const;
};

using PhoneResult = tl::expected<PhoneResponse, std::string>;

class PhoneClient {
public:
    explicit PhoneClient(ClientOptions options);
    ~PhoneClient();
    PhoneClient(const PhoneClient&) = delete;
    PhoneClient& operator=(const PhoneClient&) = delete;

    // One request; consecutive calls reuse the connection.
    PhoneResult send(const PhoneRequest& request);
    // All requests at once; over HTTP/2 they share one connection as concurrent streams.
    std::vector<PhoneResult> send_concurrently(std::span<const PhoneRequest> requests);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace marvolin::phone
