// What the harnesses that talk to a real connection share: certificates made for the run, and
// the TLS client contexts of a phone offering one protocol.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <openssl/ssl.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>

#include "check.hpp"
#include "identity.hpp"
#include "tls/pem.hpp"

namespace marvolin::fuzz {

inline Identity new_identity(std::string_view name) {
    auto identity = generate_certificate(name);
    check(identity.has_value(), "no certificate");
    return std::move(*identity);
}

// A client context offering ALPN ("http/1.1" or "h2") with IDENTITY's certificate.
inline std::unique_ptr<boost::asio::ssl::context> client_context(const Identity& identity,
                                                                 std::string_view alpn) {
    namespace ssl = boost::asio::ssl;
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    context->use_certificate(boost::asio::buffer(identity.cert_der), ssl::context::asn1);
    std::string key = tls::pem_encode("PRIVATE KEY", identity.key_der);
    context->use_private_key(boost::asio::buffer(key), ssl::context::pem);
    std::string wire(1, static_cast<char>(alpn.size()));
    wire += alpn;
    SSL_CTX_set_alpn_protos(context->native_handle(),
                            reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size()));
    return context;
}

}  // namespace marvolin::fuzz
