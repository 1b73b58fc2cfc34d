#include "host/outside_link.hpp"

#include <glib.h>

#include <string>

namespace marvolin::desktop::host {

namespace {

// The scheme in lower case; empty for an address without one.
std::string_view scheme_of(std::string_view url) {
    const char* scheme = g_uri_peek_scheme(std::string(url).c_str());
    return scheme != nullptr ? scheme : "";
}

bool is_web_or_mail(std::string_view scheme) {
    return scheme == "https" || scheme == "http" || scheme == "mailto";
}

}  // namespace

bool opens_outside(std::string_view url) {
    return is_web_or_mail(scheme_of(url));
}

bool opens_outside_from_new_window(std::string_view url) {
    const auto scheme = scheme_of(url);
    return is_web_or_mail(scheme) || scheme == "tel";
}

}  // namespace marvolin::desktop::host
