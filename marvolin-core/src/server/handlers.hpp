// The handlers of the phone API. Each answers one route of the router; PARAM is the
// "{upload_id}" path segment where the route has one.
#pragma once

#include <string>

#include "server/http.hpp"
#include "server/router.hpp"

namespace marvolin::server {

asio::awaitable<Response> handle_info(const ServiceContext& ctx, Request& request,
                                      std::string param);
asio::awaitable<Response> handle_manifest(const ServiceContext& ctx, Request& request,
                                          std::string param);
asio::awaitable<Response> handle_upload_create(const ServiceContext& ctx, Request& request,
                                               std::string param);
asio::awaitable<Response> handle_upload_status(const ServiceContext& ctx, Request& request,
                                               std::string upload_id);
asio::awaitable<Response> upload_chunk_endpoint(const ServiceContext& ctx, Request& request,
                                                std::string upload_id);
asio::awaitable<Response> handle_pair(const ServiceContext& ctx, Request& request,
                                      std::string param);

}  // namespace marvolin::server
