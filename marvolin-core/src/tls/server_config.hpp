// The TLS configuration of the receiving service: TLS 1.3 only, the server's own identity,
// a client certificate required from every phone but any chain accepted, and ALPN "h2" or
// "http/1.1". The phone's identity is the fingerprint of the certificate it presents; the
// handshake signature proves it holds that certificate's key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "support/error.hpp"
#include "tls/openssl.hpp"

namespace marvolin::tls {

struct TlsError {
    std::string message;  // OpenSSL's
    [[nodiscard]] const std::string& text() const { return message; }
};

// Signature schemes accepted for the client's handshake signature, most preferred first, in
// OpenSSL's list syntax. TLS 1.3 itself refuses the rsa_pkcs1 ones.
inline constexpr const char* kClientSignatureSchemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:"
    "rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// Whether a client certificate (DER) is one whose holder comes back: only such clients are
// sent session tickets. Called during handshakes, on the connections' threads.
using ReturningClient = std::function<bool(std::span<const std::uint8_t> cert_der)>;

// Built once per server start and shared by all its connections; immutable after that.
class TlsServerConfig {
public:
    TlsServerConfig(SslCtxPtr ctx, ReturningClient returning)
        : returning_(std::move(returning)), ctx_(std::move(ctx)) {}

    // For SSL_new; the configuration keeps ownership.
    SSL_CTX* native_handle() const { return ctx_.get(); }
    const ReturningClient& returning() const { return returning_; }

private:
    ReturningClient returning_;  // outlives the context, whose handshakes call it
    SslCtxPtr ctx_;
};

// CERT_DER is the server's certificate, KEY_DER its PKCS#8 private key. A full handshake sends
// session tickets, as many as the library's default, only to a client RETURNING knows; without
// RETURNING, to every client.
Result<std::shared_ptr<const TlsServerConfig>, TlsError> tls_server_config(
    std::span<const std::uint8_t> cert_der, std::span<const std::uint8_t> key_der,
    ReturningClient returning = {});

// The DER of the first certificate the peer presented, if it presented one.
std::optional<std::vector<std::uint8_t>> peer_certificate_der(const SSL* ssl);

// Makes sure OpenSSL is initialised with its default provider for every TLS user in the
// process; calling it again does nothing. Cannot fail.
void install_crypto_provider();

}  // namespace marvolin::tls
