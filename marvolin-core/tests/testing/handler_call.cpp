/*
 * Builds requests and drives a route handler's coroutine to its end on the calling thread, so a
 * test gets a plain response. Handler errors pass through the API's error response, so tests see
 * those as responses too.
 */
#include "testing/handler_call.hpp"

#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace marvolin::testing {

server::Request make_request(std::string method, std::string path,
                             std::optional<std::string_view> fingerprint, std::string body) {
    server::Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    // No fingerprint leaves the field unset, while an empty one sets an empty string.
    if (fingerprint) {
        request.client_fingerprint = std::string(*fingerprint);
    }
    request.body = std::make_shared<server::BufferedBody>(std::move(body));
    return request;
}

server::Response call_handler(const server::RouteHandler& handler,
                              const server::ServiceContext& context, server::Request request,
                              std::string param) {
    boost::asio::io_context io;
    auto run = [&]() -> boost::asio::awaitable<server::Response> {
        // Lives in the coroutine's frame, so it outlasts the handler's suspensions.
        const std::string fingerprint = request.client_fingerprint.value_or("");
        auto reply = co_await handler(context, request, fingerprint, std::move(param));
        co_return reply ? std::move(*reply) : server::api_error_response(reply.error());
    };
    auto result = boost::asio::co_spawn(io, run(), boost::asio::use_future);
    // Must come before get, because this thread is the one that runs the handler; an exception
    // from the handler is rethrown by get.
    io.run();
    return result.get();
}

}  // namespace marvolin::testing
