/*
 * Checks and normalises addresses with libcurl's URL API. Call parse_url before is_https, which is
 * only a prefix test on the parser's output.
 */
#include "update/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace marvolin::desktop::update {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlString {
    void operator()(char* s) const { curl_free(s); }
};

}  // namespace

Result<std::string, std::string> parse_url(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        return fail(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
    }
    const std::string input(text);
    // With no flags set, a text without a scheme is refused instead of being completed by a guess.
    if (auto rc = curl_url_set(url.get(), CURLUPART_URL, input.c_str(), 0); rc != CURLUE_OK) {
        return fail(std::string(curl_url_strerror(rc)));
    }
    char* raw = nullptr;
    if (auto rc = curl_url_get(url.get(), CURLUPART_URL, &raw, 0); rc != CURLUE_OK) {
        return fail(std::string(curl_url_strerror(rc)));
    }
    // libcurl allocated this text, so curl_free must release it, after the copy below is made.
    std::unique_ptr<char, CurlString> out(raw);
    return std::string(out.get());
}

bool is_https(std::string_view parsed_url) {
    return parsed_url.starts_with("https://");
}

}  // namespace marvolin::desktop::update
