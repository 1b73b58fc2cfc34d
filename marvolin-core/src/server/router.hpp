// The phone API's route table, the paired-device check in front of every route but pairing,
// and the answer for unknown paths.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.hpp"
#include "support/runtime.hpp"

namespace marvolin::service {
struct CoreState;
}  // namespace marvolin::service

namespace marvolin::server {

// The service's state, as the network side sees it.
using service::CoreState;

// What every handler works with: the service's state and the runtime whose blocking pool
// takes the whole-file work.
struct ServiceContext {
    std::shared_ptr<CoreState> state;
    Runtime* runtime = nullptr;
};

// PARAM is the "{upload_id}" segment of the path, empty for routes without one.
using RouteHandler =
    std::function<asio::awaitable<Response>(const ServiceContext&, Request&, std::string param)>;

struct Route {
    std::string_view method;
    std::string_view pattern;  // exact, or ending in "/{upload_id}" for one more segment
    bool paired_only = true;
    RouteHandler handler;
};

class Router {
public:
    Router(ServiceContext context, std::vector<Route> routes);

    asio::awaitable<Response> handle(Request request) const;
    const ServiceContext& context() const { return context_; }

private:
    ServiceContext context_;
    std::vector<Route> routes_;
};

// The phone API: GET /info, GET /manifest, POST /uploads, GET and PATCH /uploads/{upload_id}
// behind the paired-device check, and POST /pair without it.
std::shared_ptr<const Router> build_router(ServiceContext context);

// The refusal for a request that lacks the connection's client fingerprint: only a fault in
// the server's own wiring leads here.
Response missing_fingerprint_response();

}  // namespace marvolin::server
