#include "host/outside_link.hpp"

#include <glib.h>

#include <string>

namespace marvolin::desktop::host {

bool opens_outside(std::string_view url) {
    // The scheme in lower case, or null for an address without one.
    const char* scheme = g_uri_peek_scheme(std::string(url).c_str());
    if (scheme == nullptr) {
        return false;
    }
    std::string_view s = scheme;
    return s == "https" || s == "http" || s == "mailto";
}

}  // namespace marvolin::desktop::host
