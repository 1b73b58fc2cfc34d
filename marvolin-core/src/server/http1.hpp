// HTTP/1.1 on an established TLS stream: keep-alive, request bodies streamed to the handler
// while it runs, responses with Content-Length.
#pragma once

#include <string>

#include "server/connection.hpp"

namespace marvolin::server {

// PREFETCHED holds bytes already read from STREAM (the protocol sniffing). GUARD learns when
// each request begins, has come whole and ends, and may answer a late one with 408.
asio::awaitable<ServeResult> serve_http1(TlsStream& stream, std::string prefetched,
                                         const Handler& handler, const ConnectionOptions& options,
                                         StrangerGuard& guard);

}  // namespace marvolin::server
