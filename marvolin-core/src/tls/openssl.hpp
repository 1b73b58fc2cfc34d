// Owning handles for the OpenSSL objects the core library creates, and the text of OpenSSL's
// error queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace marvolin::tls {

template <class T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

using PkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509NamePtr = OpenSslPtr<X509_NAME, X509_NAME_free>;
using Pkcs8Ptr = OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using SslCtxPtr = OpenSslPtr<SSL_CTX, SSL_CTX_free>;
using SslPtr = OpenSslPtr<SSL, SSL_free>;

// The DER form of OBJECT through one of OpenSSL's i2d functions; empty when encoding fails.
template <class T>
std::vector<std::uint8_t> to_der(const T* object, int (*encode)(const T*, unsigned char**)) {
    int length = encode(object, nullptr);
    if (length <= 0) {
        return {};
    }
    std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    if (encode(object, &out) != length) {
        return {};
    }
    return der;
}

// Drains this thread's OpenSSL error queue into one line; FALLBACK when the queue is empty
// (some calls fail without queueing a reason).
std::string take_openssl_error(std::string_view fallback);

}  // namespace marvolin::tls
