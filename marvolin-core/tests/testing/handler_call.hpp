// Runs a request handler of the phone API in-process, without a connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/router.hpp"

namespace marvolin::testing {

// A request with a buffered body; FINGERPRINT is the client certificate's, none for a request
// that lacks the connection's extension.
server::Request make_request(std::string method, std::string path,
                             std::optional<std::string_view> fingerprint, std::string body = {});

// Runs HANDLER to completion on a private event loop.
server::Response call_handler(const server::RouteHandler& handler,
                              const server::ServiceContext& context, server::Request request,
                              std::string param = {});

}  // namespace marvolin::testing
