/*
 * Turns a request address into a response from the embedded pages. serve_asset strips query and
 * fragment, decodes the path, normalizes it with lookup_key and tries up to four table keys until
 * one yields bytes. The key that succeeded then decides everything else: the reported path, the
 * content type and, for HTML, which hashes go into the policy. HTML passes through
 * build_page_policy, while other files go out byte for byte.
 */
#include "assets/serve_asset.hpp"

#include <array>

#include "support/log.hpp"
#include "support/percent_decode.hpp"
#include "support/unicode.hpp"

namespace marvolin::desktop {

namespace {

constexpr std::string_view kLogTarget = "marvolin_desktop::assets";

// "/" followed by the path's components joined with "/"; "\" separates as well.
std::string lookup_key(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    // Empty components add nothing, so "//help\a.html" becomes "/help/a.html".
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
        if (end > start) {
            key += '/';
            key.append(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::string_view content_type_of(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".woff2", "font/woff2"},
    }};
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace

ServedAsset serve_asset(const AssetProvider& provider, std::string_view configured_policy,
                        std::string_view request, const NonceSource& nonce) {
    // The cut comes before percent decoding, so an encoded "%3F" stays part of the path. With
    // neither character present, npos keeps the whole request.
    request = request.substr(0, request.find_first_of("?#"));
    if (request.ends_with('/')) {
        request.remove_suffix(1);
    }
    // Bytes that are not UTF-8 become U+FFFD.
    std::string path = utf8_lossy(percent_decode(request));
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    std::string key = lookup_key(path);
    auto bytes = provider.get_asset(key);
    // "settings" is tried as "/settings", "/settings.html", "/settings/index.html" and last
    // "/index.html", so an unknown path ends at the index page, not at a 404.
    for (const std::string& fallback :
         {path + ".html", path + "/index.html", std::string("index.html")}) {
        if (bytes) {
            break;
        }
        std::string next = lookup_key(fallback);
        log::debug(kLogTarget, "asset not found, trying a fallback",
                   {log::text("path", key), log::text("fallback", next)});
        // The key has to follow the lookup, because path, type and hashes below are taken from it.
        key = std::move(next);
        bytes = provider.get_asset(key);
    }

    ServedAsset served;
    if (!bytes) {
        served.status = 404;
        return served;
    }
    served.path = key;
    served.content_type = content_type_of(key);
    // Only HTML is treated as text; the lossy conversion would damage the bytes of a font.
    if (key.ends_with(".html")) {
        const std::string text = utf8_lossy(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        PagePolicy policy =
            build_page_policy(configured_policy, text, provider.hashes_for_page(key), nonce);
        served.content_security_policy = std::move(policy.header);
        served.body = std::move(policy.body);
    } else {
        served.body.assign(bytes->begin(), bytes->end());
    }
    return served;
}

}  // namespace marvolin::desktop
