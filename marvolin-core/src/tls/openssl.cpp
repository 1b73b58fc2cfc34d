/*
 * Joins the thread's queued OpenSSL errors, oldest first, into one text.
 */
#include "tls/openssl.hpp"

#include <array>

#include <openssl/err.h>

namespace marvolin::tls {

std::string take_openssl_error(std::string_view fallback) {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        std::array<char, 256> buf{};
        // Cuts a longer text but always ends it with a null byte.
        ERR_error_string_n(code, buf.data(), buf.size());
        if (!text.empty()) {
            text += "; ";
        }
        text += buf.data();
    }
    return text.empty() ? std::string(fallback) : text;
}

}  // namespace marvolin::tls
