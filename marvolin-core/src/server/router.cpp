#include "server/router.hpp"

#include "server/api_error.hpp"
#include "service/core_state.hpp"

namespace marvolin::server {

namespace {

constexpr std::string_view kParam = "/{upload_id}";

// Whether PATH matches PATTERN; the parameter segment, if any, goes to PARAM.
bool matches(std::string_view pattern, std::string_view path, std::string& param) {
    if (!pattern.ends_with(kParam)) {
        return pattern == path;
    }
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

bool is_paired(CoreState& state, std::string_view fingerprint) {
    return state.devices.with(
        [&](DeviceStore& store) { return find_device(store, fingerprint) != nullptr; });
}

}  // namespace

Response missing_fingerprint_response() {
    return Response::text(500,
                          "Missing request extension: Extension of type "
                          "`marvolin_core::server::ClientFingerprint` was not found.");
}

Router::Router(ServiceContext context, std::vector<Route> routes)
    : context_(std::move(context)), routes_(std::move(routes)) {}

asio::awaitable<Response> Router::handle(Request request) const {
    bool path_known = false;
    for (const Route& route : routes_) {
        std::string param;
        if (!matches(route.pattern, request.path, param)) {
            continue;
        }
        path_known = true;
        if (route.method != request.method) {
            continue;
        }
        if (route.paired_only) {
            if (!request.client_fingerprint) {
                co_return missing_fingerprint_response();
            }
            if (!is_paired(*context_.state, *request.client_fingerprint)) {
                co_return api_error_response(ApiError::not_paired());
            }
        }
        co_return co_await route.handler(context_, request, std::move(param));
    }
    if (path_known) {
        co_return Response::empty(405);
    }
    co_return api_error_response(ApiError::not_found());
}

}  // namespace marvolin::server
