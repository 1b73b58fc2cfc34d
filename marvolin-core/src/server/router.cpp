/*
 * Sends a request to the first route whose pattern and method both fit, and turns refusals into
 * error responses. The checks run in a fixed order: path, method, client certificate, path
 * parameter, pairing. A handler therefore starts with a known fingerprint and a decoded, valid
 * UTF-8 parameter.
 */
#include "server/router.hpp"

#include "server/api_error.hpp"
#include "service/core_state.hpp"
#include "support/percent_decode.hpp"
#include "support/unicode.hpp"

namespace marvolin::server {

namespace {

constexpr std::string_view kParam = "/{upload_id}";

// Whether PATH matches PATTERN; the parameter segment, if any, goes to PARAM.
bool matches(std::string_view pattern, std::string_view path, std::string& param) {
    if (!pattern.ends_with(kParam)) {
        return pattern == path;
    }
    // The +1 keeps the slash: "/uploads/{upload_id}" has 20 characters and kParam 12, so the
    // prefix is the first 9, "/uploads/".
    std::string_view prefix = pattern.substr(0, pattern.size() - kParam.size() + 1);
    if (!path.starts_with(prefix)) {
        return false;
    }
    std::string_view segment = path.substr(prefix.size());
    if (segment.empty() || segment.find('/') != std::string_view::npos) {
        return false;
    }
    param = std::string(segment);
    return true;
}

}  // namespace

bool is_paired(CoreState& state, std::string_view fingerprint) {
    return state.devices.with(
        [&](DeviceStore& store) { return find_device(store, fingerprint) != nullptr; });
}

Router::Router(ServiceContext context, std::vector<Route> routes)
    : context_(std::move(context)), routes_(std::move(routes)) {}

asio::awaitable<Response> Router::handle(Request request) const {
    std::string allowed;  // the path's methods, for a 405
    for (const Route& route : routes_) {
        std::string param;
        if (!matches(route.pattern, request.path, param)) {
            continue;
        }
        if (route.method != request.method) {
            // The search goes on, as a later route may have the same path with the right method.
            allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
            continue;
        }
        if (!request.client_fingerprint) {
            co_return missing_fingerprint_response();
        }
        // Decoded after matching, so an encoded slash (%2F) stays inside the segment instead of
        // splitting the path.
        param = percent_decode(param);
        if (!is_valid_utf8(param)) {
            co_return invalid_path_segment_response();
        }
        const std::string& fingerprint = *request.client_fingerprint;
        if (route.paired_only && !is_paired(*context_.state, fingerprint)) {
            co_return api_error_response(ApiError::not_paired());
        }
        auto reply = co_await route.handler(context_, request, fingerprint, std::move(param));
        co_return reply ? std::move(*reply) : api_error_response(reply.error());
    }
    if (!allowed.empty()) {
        co_return method_not_allowed_response(std::move(allowed));
    }
    co_return api_error_response(ApiError::not_found());
}

}  // namespace marvolin::server
