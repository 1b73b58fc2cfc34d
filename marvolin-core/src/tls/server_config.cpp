#include "tls/server_config.hpp"

#include <array>
#include <string_view>

#include <openssl/err.h>
#include <openssl/x509.h>

namespace marvolin::tls {

namespace {

// ALPN protocols, most preferred first.
constexpr std::array<std::string_view, 2> kAlpnPreference = {"h2", "http/1.1"};

// Every chain is accepted: the phone's certificate is only an identity, and the router decides
// which identities are paired. The handshake signature is verified by OpenSSL regardless of
// this callback, so the peer still proves it holds the certificate's key.
//
// A client that will not come back gets no session ticket: it could not use one, and making
// one costs the server as much again as parsing the client's certificate. The ticket count is
// read once the client's Finished has come, so deciding here, at its certificate, is in time.
int accept_any_client_chain(X509_STORE_CTX* store, void* arg) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    const auto& returning = static_cast<const TlsServerConfig*>(arg)->returning();
    if (!returning) {
        return 1;
    }
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (ssl != nullptr && (leaf == nullptr || !returning(to_der<X509>(leaf, i2d_X509)))) {
        SSL_set_num_tickets(ssl, 0);
    }
    return 1;
}

bool client_offers(const unsigned char* in, unsigned int inlen, std::string_view protocol) {
    unsigned int i = 0;
    while (i < inlen) {
        unsigned int length = in[i];
        if (length == 0 || i + 1 + length > inlen) {
            return false;
        }
        std::string_view offered(reinterpret_cast<const char*>(in + i + 1), length);
        if (offered == protocol) {
            return true;
        }
        i += 1 + length;
    }
    return false;
}

// Our preference decides, not the order in which the client lists its protocols.
int select_alpn(SSL* /*ssl*/, const unsigned char** out, unsigned char* outlen,
                const unsigned char* in, unsigned int inlen, void* /*arg*/) {
    for (std::string_view protocol : kAlpnPreference) {
        if (client_offers(in, inlen, protocol)) {
            *out = reinterpret_cast<const unsigned char*>(protocol.data());
            *outlen = static_cast<unsigned char>(protocol.size());
            return SSL_TLSEXT_ERR_OK;
        }
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;  // no_application_protocol
}

TlsError tls_error(std::string_view what) {
    return TlsError{take_openssl_error(what)};
}

bool use_identity(SSL_CTX* ctx, std::span<const std::uint8_t> cert_der,
                  std::span<const std::uint8_t> key_der) {
    const unsigned char* cert_in = cert_der.data();
    X509Ptr cert(d2i_X509(nullptr, &cert_in, static_cast<long>(cert_der.size())));
    const unsigned char* key_in = key_der.data();
    Pkcs8Ptr pkcs8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &key_in, static_cast<long>(key_der.size())));
    if (!cert || !pkcs8) {
        return false;
    }
    PkeyPtr key(EVP_PKCS82PKEY(pkcs8.get()));
    return key && SSL_CTX_use_certificate(ctx, cert.get()) == 1 &&
           SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 && SSL_CTX_check_private_key(ctx) == 1;
}

}  // namespace

Result<std::shared_ptr<const TlsServerConfig>, TlsError> tls_server_config(
    std::span<const std::uint8_t> cert_der, std::span<const std::uint8_t> key_der,
    ReturningClient returning) {
    ERR_clear_error();
    // The default library context with its default provider, named here rather than taken
    // from whatever the process configured as its default property query.
    SslCtxPtr ctx(SSL_CTX_new_ex(nullptr, "provider=default", TLS_server_method()));
    if (!ctx) {
        return fail(tls_error("could not create the TLS context"));
    }
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1) {
        return fail(tls_error("could not restrict the protocol to TLS 1.3"));
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_client_CA_list(ctx.get(), nullptr);  // the request names no authorities
    if (SSL_CTX_set1_client_sigalgs_list(ctx.get(), kClientSignatureSchemes) != 1) {
        return fail(tls_error("could not set the client signature schemes"));
    }
    if (!use_identity(ctx.get(), cert_der, key_der)) {
        return fail(tls_error("the stored certificate or key is not usable"));
    }
    SSL_CTX_set_alpn_select_cb(ctx.get(), select_alpn, nullptr);
    // An idle connection gives its TLS read and write buffers back until it has bytes again.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
    // With client certificates required, a resumed session is refused unless the server names
    // its session context; the resumed session keeps the client's certificate.
    static constexpr unsigned char kSessionContext[] = "marvolin";
    SSL_CTX_set_session_id_context(ctx.get(), kSessionContext, sizeof kSessionContext - 1);
    auto config = std::make_shared<const TlsServerConfig>(std::move(ctx), std::move(returning));
    // The configuration itself is the callback's argument: it outlives every handshake.
    SSL_CTX_set_cert_verify_callback(config->native_handle(), accept_any_client_chain,
                                     const_cast<TlsServerConfig*>(config.get()));
    return config;
}

std::optional<std::vector<std::uint8_t>> peer_certificate_der(const SSL* ssl) {
    X509* cert = SSL_get0_peer_certificate(ssl);
    if (cert == nullptr) {
        return std::nullopt;
    }
    auto der = to_der<X509>(cert, i2d_X509);
    if (der.empty()) {
        return std::nullopt;
    }
    return der;
}

void install_crypto_provider() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

}  // namespace marvolin::tls
