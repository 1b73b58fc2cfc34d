// The handlers of the phone API, one per route of the router. Each gets the client fingerprint
// the router checked; PARAM is the "{upload_id}" path segment where the route has one.
#pragma once

#include <string>

#include "server/http.hpp"
#include "server/router.hpp"

namespace marvolin::server {

asio::awaitable<HandlerResult> handle_info(const ServiceContext& ctx, Request& request,
                                           const std::string& fingerprint, std::string param);
asio::awaitable<HandlerResult> handle_manifest(const ServiceContext& ctx, Request& request,
                                               const std::string& fingerprint, std::string param);
asio::awaitable<HandlerResult> handle_upload_create(const ServiceContext& ctx, Request& request,
                                                    const std::string& fingerprint,
                                                    std::string param);
asio::awaitable<HandlerResult> handle_upload_status(const ServiceContext& ctx, Request& request,
                                                    const std::string& fingerprint,
                                                    std::string upload_id);
asio::awaitable<HandlerResult> handle_upload_chunk(const ServiceContext& ctx, Request& request,
                                                   const std::string& fingerprint,
                                                   std::string upload_id);
asio::awaitable<HandlerResult> handle_pair(const ServiceContext& ctx, Request& request,
                                           const std::string& fingerprint, std::string param);

}  // namespace marvolin::server
