// The phone API's route table, the paired-device check in front of every route but pairing,
// and the answer for unknown paths.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/api_error.hpp"
#include "server/http.hpp"
#include "support/runtime.hpp"
#include "support/watch.hpp"

namespace marvolin::service {
struct CoreState;
}  // namespace marvolin::service

namespace marvolin::server {

// The service's state, as the network side sees it.
using service::CoreState;

// How long a PATCH waits for the next body bytes before it gives the upload's slot back.
inline constexpr std::chrono::milliseconds kChunkStallLimit{30'000};

class WriteBlockPool;

// What every handler works with: the service's state, the runtime whose blocking pool takes
// the whole-file work, the longest wait for the body bytes of an upload, the blocks those
// bytes are gathered in, and the server's shutdown signal.
struct ServiceContext {
    std::shared_ptr<CoreState> state;
    Runtime* runtime = nullptr;
    std::chrono::milliseconds chunk_stall_limit = kChunkStallLimit;
    std::shared_ptr<WriteBlockPool> write_blocks;
    // Once it says stop, an upload stops waiting for body bytes and answers with what it has,
    // so that the stopped service's state is let go of at once.
    std::optional<watch::Receiver<bool>> shutdown;
};

// A handler's reply, or the refusal the router turns into the error body.
using HandlerResult = Result<Response, ApiError>;

// FINGERPRINT is the client certificate's, checked by the router (and for paired-only routes
// known to belong to a paired phone); PARAM is the "{upload_id}" segment of the path, empty for
// routes without one. Both stay valid until the handler is done.
using RouteHandler = std::function<asio::awaitable<HandlerResult>(
    const ServiceContext&, Request&, const std::string& fingerprint, std::string param)>;

struct Route {
    std::string_view method;
    std::string_view pattern;  // exact, or ending in "/{upload_id}" for one more segment
    bool paired_only = true;
    RouteHandler handler;
};

// Whether FINGERPRINT belongs to a paired phone.
bool is_paired(CoreState& state, std::string_view fingerprint);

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

}  // namespace marvolin::server
