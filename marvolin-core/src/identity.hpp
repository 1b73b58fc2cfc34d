// The server's TLS identity: a self-signed ECDSA P-256 certificate and its key, kept in the
// data directory's "identity" folder and made on the first start. Its fingerprint is how the
// phones recognise this PC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "tls/pem.hpp"

namespace marvolin {

// Immutable once built.
struct Identity {
    std::vector<std::uint8_t> key_der;  // PKCS#8
    std::string fingerprint;            // sha256_fingerprint(cert_der)
    std::vector<std::uint8_t> cert_der;
};

struct IdentityError {
    struct Generate {
        std::string message;  // the certificate generator's
    };
    struct Io {
        std::filesystem::path path;
        IoError error;
    };
    struct Pem {
        tls::PemError error;
    };
    std::variant<Generate, Io, Pem> kind;

    [[nodiscard]] std::string text() const;
};

// Loads "cert.pem" and "key.pem" from FOLDER when both exist; otherwise makes a new identity
// for SERVER_NAME and writes both, the certificate first.
Result<Identity, IdentityError> load_or_create_identity(const std::filesystem::path& folder,
                                                        std::string_view server_name);

// A new key pair and a certificate with SERVER_NAME as its common name, valid from a day ago
// for 3650 days.
Result<Identity, IdentityError> generate_certificate(std::string_view server_name);

Result<std::vector<std::uint8_t>, IdentityError> read_identity_file(
    const std::filesystem::path& path);

// SHA-256 of BYTES in unpadded base64url: 43 characters.
std::string sha256_fingerprint(std::span<const std::uint8_t> bytes);

}  // namespace marvolin
